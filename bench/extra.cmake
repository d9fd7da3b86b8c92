# Benchmarks that play media use the clip the playback tests generate.
if(TARGET bench_MpvEngine)
  if(TARGET mivora_test_media)
    add_dependencies(bench_MpvEngine mivora_test_media)
    target_compile_definitions(bench_MpvEngine PRIVATE MIVORA_TEST_MEDIA_DIR="${MIVORA_TEST_MEDIA_DIR}")
  endif()
endif()

# Benchmarks of the design system link its library.
if(TARGET bench_ArtworkLoader)
  target_link_libraries(bench_ArtworkLoader PRIVATE mivora_ui)
endif()
