rix_add_bench(voice_enhance rix::audio)
