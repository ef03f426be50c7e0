// Turns the histogram into the exposure: the mean log2 luminance of the pixels in bins 1 to 255,
// approached by ADAPTATION of the way each frame, and empties the histogram for the next frame.
// A frame with nothing brighter than bin 0 keeps the exposure as it is.
#include "exposure.wgsl"

@group(0) @binding(0) var<storage, read_write> histogram: array<atomic<u32>, 256>;
@group(0) @binding(1) var<storage, read_write> exposure: array<f32, 1>;

var<workgroup> weighted: array<f32, 256>;
var<workgroup> counts: array<f32, 256>;

@compute @workgroup_size(256, 1, 1)
fn main(@builtin(local_invocation_index) bin: u32) {
  let count = f32(atomicExchange(&histogram[bin], 0u));
  if (bin == 0u) {
    weighted[bin] = 0.0;
    counts[bin] = 0.0;
  } else {
    // The bin's middle in log2 luminance.
    let log2_mid = MIN_LOG2 + (f32(bin) - 0.5) / 254.0 * LOG2_RANGE;
    weighted[bin] = count * log2_mid;
    counts[bin] = count;
  }
  workgroupBarrier();
  for (var stride = 128u; stride > 0u; stride = stride / 2u) {
    if (bin < stride) {
      weighted[bin] = weighted[bin] + weighted[bin + stride];
      counts[bin] = counts[bin] + counts[bin + stride];
    }
    workgroupBarrier();
  }
  if (bin == 0u && counts[0] > 0.0) {
    let target_log2 = weighted[0] / counts[0];
    exposure[0] = exposure[0] + (target_log2 - exposure[0]) * ADAPTATION;
  }
}
