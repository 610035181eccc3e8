#pragma once
// A two-dimensional point pulled towards a target by a damped spring, moved
// with the exact solution of the spring so the result does not depend on the
// step size. The zoom timeline steps it; the cursor smoothing uses its
// one-axis solution.

namespace rix::rendering {

struct SpringAxisState {
  float displacement = 0.0F;
  float velocity = 0.0F;
};

// Displacement and velocity after t seconds from (x0, v0), for natural
// frequency omega and damping ratio zeta: under-damped below 0.99, over-damped
// above 1.01, critically damped in between.
SpringAxisState solve_spring_axis(float x0, float v0, float t, float omega, float zeta);

struct SpringParameters {
  float omega = 0.0F;
  float zeta = 0.0F;
};
// omega = sqrt(tension / m), zeta = friction / (2 sqrt(m tension)) with the
// mass at least 0.001.
SpringParameters spring_parameters(float tension, float mass, float friction);

struct SpringMassDamperSimulation {
  float position[2] = {0.0F, 0.0F};
  float velocity[2] = {0.0F, 0.0F};
  float target[2] = {0.0F, 0.0F};
  float tension = 0.0F;
  float mass = 1.0F;
  float friction = 0.0F;

  // Advances by `step_ms` milliseconds (nothing for 0 or less) and returns
  // the position; a spring that comes within 0.00001 of its target with a
  // speed under 0.0001 is put on it at rest.
  const float* run(float step_ms);
};

// The rest rule of run(): puts the state on the target at rest when both
// the displacement and the velocity are small enough. True when it did.
bool snap_to_rest(float displacement[2], float velocity[2]);

}  // namespace rix::rendering
