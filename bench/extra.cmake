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

# The start-up bench launches the app and the smallest Qt Quick program beside it.
if(TARGET bench_StartUp)
  find_package(Qt6 REQUIRED COMPONENTS Quick QuickControls2)
  qt_add_executable(bench_minimal_quick startup/MinimalQuick.cpp)
  target_link_libraries(bench_minimal_quick PRIVATE Qt6::Quick Qt6::QuickControls2)
  add_dependencies(bench_StartUp mivora bench_minimal_quick)
  target_compile_definitions(bench_StartUp PRIVATE
    MIVORA_APP="$<TARGET_FILE:mivora>"
    MIVORA_MINIMAL_QUICK="$<TARGET_FILE:bench_minimal_quick>")
endif()
