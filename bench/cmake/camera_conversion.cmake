# Camera frame conversion per format (YUYV, NV12, MJPEG from the test camera)
# at 720p and 1080p into the FFmpeg frames the camera feed hands on.
rix_add_bench(camera_conversion rix::camera-ffmpeg)
