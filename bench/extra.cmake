# Benchmarks of the design system link its library.
if(TARGET bench_ArtworkLoader)
  target_link_libraries(bench_ArtworkLoader PRIVATE mivora_ui)
endif()
