# Media for playback tests, made by the ffmpeg command-line tool at build time (never committed):
#   hls/master.m3u8  two-variant HLS VOD, 12 s, key frames and segments every 4 s
#   clip.mp4         a 6 s local file, as an offline episode is stored
# Included by the tests and, in a build without them, by the benchmarks.
# Other tests and the stand-in service find the folder in MIVORA_TEST_MEDIA_DIR (a compile
# definition of mivora_test_support and a cache variable) and depend on target mivora_test_media.
find_program(FFMPEG_EXECUTABLE ffmpeg REQUIRED)

set(media_dir ${CMAKE_BINARY_DIR}/test-media)
set(MIVORA_TEST_MEDIA_DIR ${media_dir} CACHE INTERNAL "Folder of the generated test media")
set(sources -f lavfi -i testsrc2=size=320x180:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000)

add_custom_command(
  OUTPUT ${media_dir}/hls/master.m3u8
  BYPRODUCTS ${media_dir}/hls/v0/index.m3u8 ${media_dir}/hls/v1/index.m3u8
  COMMAND ${CMAKE_COMMAND} -E rm -rf hls
  COMMAND ${CMAKE_COMMAND} -E make_directory hls
  COMMAND ${CMAKE_COMMAND} -E chdir hls ${FFMPEG_EXECUTABLE} -hide_banner -loglevel error -y ${sources} -t 12
    -filter_complex [0:v]split=2[v0][v1in]\;[v1in]scale=160:90[v1]
    -map [v0] -map [v1] -map 1:a -map 1:a
    -c:v libx264 -preset ultrafast -g 100 -keyint_min 100 -sc_threshold 0
    -force_key_frames "expr:gte(t,n_forced*4)"
    -b:v:0 400k -b:v:1 150k -c:a aac -b:a 64k
    -f hls -hls_time 4 -hls_playlist_type vod -hls_segment_filename v%v/seg%d.ts
    -master_pl_name master.m3u8 -var_stream_map "v:0,a:0 v:1,a:1" v%v/index.m3u8
  WORKING_DIRECTORY ${media_dir}
  COMMENT "Making the HLS test clip"
  VERBATIM)

file(MAKE_DIRECTORY ${media_dir})
add_custom_command(
  OUTPUT ${media_dir}/clip.mp4
  COMMAND ${FFMPEG_EXECUTABLE} -hide_banner -loglevel error -y ${sources} -t 6
    -vf scale=160:90 -c:v libx264 -preset ultrafast -g 50 -c:a aac -b:a 64k -movflags +faststart
    ${media_dir}/clip.mp4
  COMMENT "Making the local test clip"
  VERBATIM)

add_custom_target(mivora_test_media DEPENDS ${media_dir}/hls/master.m3u8 ${media_dir}/clip.mp4)
