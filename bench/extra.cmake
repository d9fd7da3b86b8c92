# Benchmarks serve media over the tests' HTTPS server. A build without the tests builds that
# server alone for them.
if(TARGET mivora_test_support)
  set(mivora_bench_server mivora_test_support)
else()
  qt_add_library(mivora_bench_support STATIC
    ${PROJECT_SOURCE_DIR}/tests/Support/TestServer.cpp ${PROJECT_SOURCE_DIR}/tests/Support/TestServer.h
    ${PROJECT_SOURCE_DIR}/tests/Support/ChildProcess.cpp ${PROJECT_SOURCE_DIR}/tests/Support/ChildProcess.h
    ${PROJECT_SOURCE_DIR}/tests/Support/MemoryKeychain.cpp ${PROJECT_SOURCE_DIR}/tests/Support/MemoryKeychain.h
    ${PROJECT_SOURCE_DIR}/tests/Support/TestImages.cpp ${PROJECT_SOURCE_DIR}/tests/Support/TestImages.h
    ${PROJECT_SOURCE_DIR}/tests/Support/ManualClock.cpp ${PROJECT_SOURCE_DIR}/tests/Support/ManualClock.h)
  target_include_directories(mivora_bench_support PUBLIC ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(mivora_bench_support PUBLIC mivora_core Qt6::Network Qt6::HttpServer Qt6::Test)
  set(mivora_bench_server mivora_bench_support)
  include(${PROJECT_SOURCE_DIR}/tests/Playback/TestMedia.cmake)
endif()

# Benchmarks that play media use the clip the playback tests generate.
if(TARGET bench_MpvEngine)
  if(TARGET mivora_test_media)
    add_dependencies(bench_MpvEngine mivora_test_media)
    target_compile_definitions(bench_MpvEngine PRIVATE MIVORA_TEST_MEDIA_DIR="${MIVORA_TEST_MEDIA_DIR}")
  endif()
endif()

# Benchmarks of the design system link its library; the picture bench makes its files with the
# tests' picture maker and the stand-in's hostile one.
if(TARGET bench_ArtworkLoader)
  target_link_libraries(bench_ArtworkLoader PRIVATE mivora_ui mivora_standin ${mivora_bench_server})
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
  target_link_libraries(bench_HLSDownload PRIVATE ${mivora_bench_server})
endif()
if(TARGET bench_MpvEngine)
  target_link_libraries(bench_MpvEngine PRIVATE ${mivora_bench_server})
endif()
# The start-up bench launches the app and the smallest Qt Quick program beside it, the app also
# over the stand-in of the service (its data folder kept in the build tree between runs).
if(TARGET bench_StartUp)
  find_package(Qt6 REQUIRED COMPONENTS Quick QuickControls2)
  qt_add_executable(bench_minimal_quick startup/MinimalQuick.cpp)
  target_link_libraries(bench_minimal_quick PRIVATE Qt6::Quick Qt6::QuickControls2)
  add_dependencies(bench_StartUp mivora bench_minimal_quick mivora-standin)
  # The stand-in is started as the tests start it.
  target_link_libraries(bench_StartUp PRIVATE ${mivora_bench_server})
  target_compile_definitions(bench_StartUp PRIVATE
    MIVORA_APP="$<TARGET_FILE:mivora>"
    MIVORA_MINIMAL_QUICK="$<TARGET_FILE:bench_minimal_quick>"
    MIVORA_STANDIN_EXECUTABLE="$<TARGET_FILE:mivora-standin>"
    MIVORA_BENCH_STANDIN_DATA="${CMAKE_BINARY_DIR}/bench-standin-data")
endif()

# The player bench plays a 12-second 720p HLS clip (a 360p second variant, key frames and segments
# every 4 s), made at build time by the ffmpeg command line like the test media.
if(TARGET bench_MpvEngine)
  find_program(FFMPEG_EXECUTABLE ffmpeg REQUIRED)
  set(bench_hls ${CMAKE_BINARY_DIR}/bench-media/clip720)
  add_custom_command(
    OUTPUT ${bench_hls}/hls/master.m3u8
    BYPRODUCTS ${bench_hls}/hls/v0/index.m3u8 ${bench_hls}/hls/v1/index.m3u8
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${bench_hls}/hls
    COMMAND ${CMAKE_COMMAND} -E make_directory ${bench_hls}/hls
    COMMAND ${CMAKE_COMMAND} -E chdir ${bench_hls}/hls ${FFMPEG_EXECUTABLE} -hide_banner -loglevel error -y
      -f lavfi -i testsrc2=size=1280x720:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 12
      -filter_complex [0:v]split=2[v0][v1in]\;[v1in]scale=640:360[v1]
      -map [v0] -map [v1] -map 1:a -map 1:a
      -c:v libx264 -preset ultrafast -g 100 -keyint_min 100 -sc_threshold 0
      -force_key_frames "expr:gte(t,n_forced*4)"
      -b:v:0 2500k -b:v:1 800k -c:a aac -b:a 128k
      -f hls -hls_time 4 -hls_playlist_type vod -hls_segment_filename v%v/seg%d.ts
      -master_pl_name master.m3u8 -var_stream_map "v:0,a:0 v:1,a:1" v%v/index.m3u8
    COMMENT "Making the 720p clip of the player benchmark"
    VERBATIM)
  add_custom_target(mivora_bench_clip720 DEPENDS ${bench_hls}/hls/master.m3u8)
  add_dependencies(bench_MpvEngine mivora_bench_clip720)
  target_compile_definitions(bench_MpvEngine PRIVATE MIVORA_BENCH_HLS_DIR="${bench_hls}")
endif()
# The GUI thread's longest block while a large reply is read: the store, the catalog's model, a
# keychain in memory and the test server.
if(TARGET bench_ReplyBlocking)
  target_link_libraries(bench_ReplyBlocking PRIVATE mivora_features ${mivora_bench_server})
endif()
# The catalog's scrolling and card benches drive the screens' QML modules against the test server.
if(TARGET bench_CatalogScroll)
  target_link_libraries(bench_CatalogScroll PRIVATE mivora_features mivora_featuresplugin mivora_ui mivora_uiplugin
    ${mivora_bench_server})
endif()
