# Cursor recording: the cost of one sample of the X input state (pointer,
# buttons, keys, cursor) beside a bare pointer query, and the CPU a running
# recorder takes with a still and with a moving pointer (run under
# scripts/services).
pkg_check_modules(RIX_BENCH_CURSOR REQUIRED IMPORTED_TARGET xcb xcb-xtest xcb-xfixes)
rix_add_bench(cursor_recorder rix::recording rix::cursor-capture PkgConfig::RIX_BENCH_CURSOR)
target_include_directories(bench_cursor_recorder PRIVATE ${CMAKE_SOURCE_DIR}/libs/cursor-capture/tests/support)
