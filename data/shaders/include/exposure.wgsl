// The brightness histogram shared by histogram.wgsl, auto_exposure.wgsl and tonemap.wgsl: 256
// bins of pixel counts. Bin 0 holds pixels darker than 2^MIN_LOG2 (left out of the exposure);
// bins 1 to 255 split log2 luminance from MIN_LOG2 to MIN_LOG2 + LOG2_RANGE evenly.
const BINS: u32 = 256u;
const MIN_LOG2: f32 = -10.0;
const LOG2_RANGE: f32 = 16.0;
// How far the exposure moves towards the measured brightness each frame.
const ADAPTATION: f32 = 0.05;
// The brightness that the exposure maps the frame's mean log luminance to.
const KEY: f32 = 0.18;

fn luminance(c: vec3<f32>) -> f32 {
  return dot(c, vec3<f32>(0.2126, 0.7152, 0.0722));
}

fn luminance_bin(c: vec3<f32>) -> u32 {
  let l = luminance(c);
  if (!(l >= exp2(MIN_LOG2))) { return 0u; }
  let t = clamp((log2(l) - MIN_LOG2) / LOG2_RANGE, 0.0, 1.0);
  return 1u + u32(t * 254.0);
}

// The exposure buffer holds the adapted mean log2 luminance; this is the factor it asks for.
fn exposure_scale(mean_log2: f32) -> f32 {
  return KEY / exp2(mean_log2);
}
