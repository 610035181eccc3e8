#include "rix/rendering/spring_mass_damper.h"

#include <algorithm>
#include <cmath>

namespace rix::rendering {

SpringAxisState solve_spring_axis(float x0, float v0, float t, float omega, float zeta) {
  const auto critical = [&](float r) {
    const float a = v0 - r * x0;
    const float e = std::exp(r * t);
    return SpringAxisState{(x0 + a * t) * e, (a + r * (x0 + a * t)) * e};
  };
  if (zeta < 0.99F) {
    const float wd = std::sqrt(1.0F - zeta * zeta) * omega;
    const float b = (v0 + zeta * omega * x0) / std::max(wd, 0.0001F);
    const float e = std::exp(-zeta * omega * t);
    const float c = std::cos(wd * t);
    const float s = std::sin(wd * t);
    return {e * (x0 * c + b * s), e * ((wd * b - zeta * omega * x0) * c - (zeta * omega * b + wd * x0) * s)};
  }
  if (zeta > 1.01F) {
    const float root = std::sqrt(zeta * zeta - 1.0F);
    const float r1 = -omega * (zeta - root);
    const float r2 = -omega * (zeta + root);
    if (std::fabs(r1 - r2) < 1e-10F) return critical((r1 + r2) / 2.0F);
    const float c1 = (v0 - x0 * r2) / (r1 - r2);
    const float c2 = x0 - c1;
    const float e1 = std::exp(r1 * t);
    const float e2 = std::exp(r2 * t);
    return {c1 * e1 + c2 * e2, c1 * r1 * e1 + c2 * r2 * e2};
  }
  return critical(-omega);
}

SpringParameters spring_parameters(float tension, float mass, float friction) {
  const float m = std::max(mass, 0.001F);
  return {std::sqrt(tension / m), friction / (2.0F * std::sqrt(m * tension))};
}

bool snap_to_rest(float displacement[2], float velocity[2]) {
  if (std::hypot(displacement[0], displacement[1]) < 0.00001F && std::hypot(velocity[0], velocity[1]) < 0.0001F) {
    displacement[0] = displacement[1] = 0.0F;
    velocity[0] = velocity[1] = 0.0F;
    return true;
  }
  return false;
}

const float* SpringMassDamperSimulation::run(float step_ms) {
  if (!(step_ms > 0.0F)) return position;
  const float t = step_ms / 1000.0F;
  const SpringParameters p = spring_parameters(tension, mass, friction);
  float d[2];
  for (int i = 0; i < 2; ++i) {
    const SpringAxisState s = solve_spring_axis(position[i] - target[i], velocity[i], t, p.omega, p.zeta);
    d[i] = s.displacement;
    velocity[i] = s.velocity;
  }
  snap_to_rest(d, velocity);
  for (int i = 0; i < 2; ++i) position[i] = target[i] + d[i];
  return position;
}

}  // namespace rix::rendering
