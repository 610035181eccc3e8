# One audio-mixer tick with two or three live sources (median and p99).
rix_add_bench(audio_mixer rix::recording)
target_include_directories(bench_audio_mixer PRIVATE ${CMAKE_SOURCE_DIR}/libs/recording/tests/sources)
