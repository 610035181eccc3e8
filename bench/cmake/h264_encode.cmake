rix_add_bench(h264_encode rix::enc-ffmpeg)
