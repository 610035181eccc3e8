rix_add_bench(oop_muxer rix::recording rix::enc-ffmpeg)
add_dependencies(bench_oop_muxer rix-muxer)
target_compile_definitions(bench_oop_muxer PRIVATE RIX_MUXER_BENCH_BIN="$<TARGET_FILE:rix-muxer>")
