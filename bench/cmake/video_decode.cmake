rix_add_bench(video_decode rix::decoder)
