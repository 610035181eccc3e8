# The per-frame uniforms of a busy project (clips, 200 zooms, 100,000 cursor
# moves): median and 99th percentile of one frame, for 500, 5,000 and 50,000
# clips.
rix_add_bench(frame_uniforms rix::rendering)
