rix_add_bench(oop_fragmented rix::recording)
add_dependencies(bench_oop_fragmented rix-muxer)
target_compile_definitions(bench_oop_fragmented PRIVATE RIX_MUXER_BENCH_BIN="$<TARGET_FILE:rix-muxer>")
