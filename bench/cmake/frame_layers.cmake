# A 1080p preview frame of the render layers (display card with rounding and
# shadow over a blurred background) on the adapter the loader gives (lavapipe
# in CI), beside ffmpeg composing the same frame with -filter_complex.
rix_add_bench(frame_layers rix::rendering rix::gpu rix::decoder rix::test-support)
