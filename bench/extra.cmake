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

# A 5-minute 720p HLS episode for the download benchmark, made by the ffmpeg command line. Not
# part of the default build (it takes a while): cmake --build build --target mivora_bench_media
if(TARGET bench_HLSDownload)
  find_program(FFMPEG_EXECUTABLE ffmpeg REQUIRED)
  set(bench_media ${CMAKE_BINARY_DIR}/bench-media)
  add_custom_command(
    OUTPUT ${bench_media}/episode/master.m3u8
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${bench_media}/episode
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bench_media}/episode
    COMMAND ${CMAKE_COMMAND} -E chdir ${bench_media}/episode ${FFMPEG_EXECUTABLE} -hide_banner -loglevel error -y
      -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 300
      -c:v libx264 -preset ultrafast -b:v 2500k -g 150 -keyint_min 150 -sc_threshold 0 -c:a aac -b:a 128k
      -f hls -hls_time 6 -hls_playlist_type vod -hls_segment_filename v0/seg%d.ts
      -master_pl_name master.m3u8 -var_stream_map "v:0,a:0" v%v/index.m3u8
    COMMENT "Making the 5-minute 720p benchmark episode"
    VERBATIM)
  add_custom_target(mivora_bench_media DEPENDS ${bench_media}/episode/master.m3u8)
  target_compile_definitions(bench_HLSDownload PRIVATE MIVORA_BENCH_MEDIA_DIR="${bench_media}"
    FFMPEG_EXECUTABLE="${FFMPEG_EXECUTABLE}")
  target_link_libraries(bench_HLSDownload PRIVATE mivora_test_support)
endif()
if(TARGET bench_MpvEngine AND TARGET mivora_test_support)
  target_link_libraries(bench_MpvEngine PRIVATE mivora_test_support)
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
# The catalog's scrolling and card benches drive the screens' QML modules against the test server.
if(TARGET bench_CatalogScroll)
  if(TARGET mivora_test_support)
    target_link_libraries(bench_CatalogScroll PRIVATE mivora_features mivora_featuresplugin mivora_ui mivora_uiplugin
      mivora_test_support)
  else()
    set_target_properties(bench_CatalogScroll PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endif()
