rix_add_bench(audio_decode rix::audio)
