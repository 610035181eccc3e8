# What an output time shows on timelines of 100 to 10,000 clips: the index that
# rendering holds, the one-off query, and the walk over the clips that the
# project tests keep as their reference.
rix_add_bench(frame_mapping rix::project)
target_include_directories(bench_frame_mapping PRIVATE ${CMAKE_SOURCE_DIR}/libs/project/tests)
