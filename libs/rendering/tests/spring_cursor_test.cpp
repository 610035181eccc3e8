#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "rix/rendering/cursor_interpolation.h"
#include "rix/rendering/spring_mass_damper.h"

using namespace rix::rendering;

namespace {

CursorMoveEvent move(double t, double x, double y, std::string id = "a") {
  CursorMoveEvent m;
  m.time_ms = t;
  m.x = x;
  m.y = y;
  m.cursor_id = std::move(id);
  return m;
}

CursorClickEvent click(double t, bool down, std::uint8_t num = 0) {
  CursorClickEvent c;
  c.time_ms = t;
  c.down = down;
  c.cursor_num = num;
  return c;
}

// Displacement over time from x0 = 1, v0 = 0, sampled every 10 ms for 3 s.
std::vector<float> trajectory(float zeta, float omega = 10.0F) {
  std::vector<float> out;
  for (int i = 1; i <= 300; ++i) {
    out.push_back(solve_spring_axis(1.0F, 0.0F, static_cast<float>(i) * 0.01F, omega, zeta).displacement);
  }
  return out;
}

}  // namespace

TEST(SpringAxis, DampingRegimes) {
  struct Case {
    float zeta;
    bool overshoots;
  };
  for (const Case c :
       {Case{0.2F, true}, Case{0.98F, true}, Case{1.0F, false}, Case{1.005F, false}, Case{2.0F, false}}) {
    const auto path = trajectory(c.zeta);
    float lowest = 1.0F;
    for (float d : path) lowest = std::min(lowest, d);
    EXPECT_EQ(lowest < 0.0F, c.overshoots) << c.zeta;
    EXPECT_LT(std::fabs(path.back()), 0.01F) << c.zeta;
  }
  // Critically damped inside [0.99, 1.01]: exactly (1 + omega t) e^(-omega t).
  for (float zeta : {0.99F, 1.0F, 1.005F, 1.01F}) {
    const SpringAxisState s = solve_spring_axis(1.0F, 0.0F, 0.1F, 10.0F, zeta);
    EXPECT_FLOAT_EQ(s.displacement, 2.0F * std::exp(-1.0F)) << zeta;
    EXPECT_FLOAT_EQ(s.velocity, -10.0F * 10.0F * 0.1F * std::exp(-1.0F)) << zeta;
  }
  // Over-damped closed form at zeta 2: roots -omega (2 -+ sqrt 3).
  const float r1 = -10.0F * (2.0F - std::sqrt(3.0F));
  const float r2 = -10.0F * (2.0F + std::sqrt(3.0F));
  const float c1 = -r2 / (r1 - r2);
  const SpringAxisState over = solve_spring_axis(1.0F, 0.0F, 0.2F, 10.0F, 2.0F);
  EXPECT_NEAR(over.displacement, c1 * std::exp(r1 * 0.2F) + (1.0F - c1) * std::exp(r2 * 0.2F), 1e-6F);
  // Under-damped closed form.
  const float wd = std::sqrt(1.0F - 0.25F) * 10.0F;
  const SpringAxisState under = solve_spring_axis(1.0F, 0.0F, 0.1F, 10.0F, 0.5F);
  EXPECT_NEAR(under.displacement, std::exp(-0.5F) * (std::cos(wd * 0.1F) + 5.0F / wd * std::sin(wd * 0.1F)), 1e-6F);
}

TEST(SpringSimulation, RestStepAndMassFloor) {
  SpringMassDamperSimulation s;
  s.position[0] = s.target[0] = 0.25F;
  s.position[1] = s.target[1] = 0.75F;
  s.tension = 200.0F;
  s.mass = 2.25F;
  s.friction = 40.0F;
  s.run(8.0F);
  EXPECT_EQ(s.position[0], 0.25F);
  EXPECT_EQ(s.position[1], 0.75F);
  EXPECT_EQ(s.velocity[0], 0.0F);

  SpringMassDamperSimulation moving = s;
  moving.target[0] = 1.0F;
  moving.run(0.0F);
  EXPECT_EQ(moving.position[0], 0.25F);
  moving.run(-5.0F);
  EXPECT_EQ(moving.position[0], 0.25F);
  moving.run(16.0F);
  EXPECT_GT(moving.position[0], 0.25F);
  EXPECT_LT(moving.position[0], 1.0F);
  // Step-size independence: one 32 ms step equals two 16 ms steps.
  SpringMassDamperSimulation a = s;
  SpringMassDamperSimulation b = s;
  a.target[0] = b.target[0] = 1.0F;
  a.run(32.0F);
  b.run(16.0F);
  b.run(16.0F);
  EXPECT_NEAR(a.position[0], b.position[0], 1e-5F);
  // A mass of 0 behaves as 0.001.
  SpringMassDamperSimulation zero = s;
  SpringMassDamperSimulation floor = s;
  zero.target[0] = floor.target[0] = 1.0F;
  zero.mass = 0.0F;
  floor.mass = 0.001F;
  zero.run(1.0F);
  floor.run(1.0F);
  EXPECT_EQ(zero.position[0], floor.position[0]);
  // A spring close enough to its target is put on it.
  SpringMassDamperSimulation near = s;
  near.position[0] = 0.25F + 1e-6F;
  near.run(1.0F);
  EXPECT_EQ(near.position[0], 0.25F);
  EXPECT_EQ(near.velocity[0], 0.0F);
}

TEST(CursorFilters, JitterAndDecimation) {
  // A small back-and-forth within 100 ms is dropped; a change of id is kept.
  const std::vector<CursorMoveEvent> jitter{move(0, 0.5, 0.5), move(10, 0.51, 0.5), move(20, 0.5, 0.5),
                                            move(30, 0.6, 0.5)};
  const auto filtered = filter_cursor_jitter(jitter);
  ASSERT_EQ(filtered.size(), 3U);
  EXPECT_EQ(filtered[1].time_ms, 20.0);
  const std::vector<CursorMoveEvent> ids{move(0, 0.5, 0.5), move(10, 0.51, 0.5, "b"), move(20, 0.5, 0.5, "b"),
                                         move(30, 0.6, 0.5, "b")};
  EXPECT_EQ(filter_cursor_jitter(ids).size(), 4U);
  // Decimation: moves closer than 16 ms to the next are dropped unless the
  // id changes; the last move stays.
  const std::vector<CursorMoveEvent> dense{move(0, 0.1, 0.1),       move(5, 0.2, 0.1),
                                           move(10, 0.3, 0.1, "b"), move(40, 0.3000001, 0.1, "b"),
                                           move(80, 0.5, 0.1, "b"), move(90, 0.6, 0.1, "b")};
  const auto thin = decimate_cursor_moves(dense);
  ASSERT_EQ(thin.size(), 4U);
  EXPECT_EQ(thin[0].time_ms, 0.0);
  EXPECT_EQ(thin[1].time_ms, 10.0);  // id change
  EXPECT_EQ(thin[2].time_ms, 80.0);  // 40 ms was under 1/1920 from the last kept
  EXPECT_EQ(thin[3].time_ms, 90.0);
}

TEST(CursorRaw, LookupsWithGapsAndOrder) {
  const std::vector<CursorMoveEvent> moves{move(100, 0.1, 0.2, "a"), move(200, 0.3, 0.2, "b"),
                                           move(1200, 0.9, 0.8, "c")};
  struct Case {
    double t;
    double x;
    float vx;
    const char* id;
  };
  for (const Case c :
       {Case{0, 0.1, 0.0F, "a"}, Case{100, 0.1, 2.0F, "a"}, Case{150, 0.1, 2.0F, "a"}, Case{200, 0.3, 0.6F, "b"},
        Case{700, 0.3, 0.6F, "b"}, Case{1200, 0.9, 0.0F, "c"}, Case{5000, 0.9, 0.0F, "c"}}) {
    const auto at = interpolate_raw_cursor(moves, c.t);
    ASSERT_TRUE(at) << c.t;
    EXPECT_DOUBLE_EQ(at->x, c.x) << c.t;
    EXPECT_NEAR(at->vx, c.vx, 1e-5F) << c.t;
    EXPECT_EQ(at->cursor_id, c.id) << c.t;
  }
  EXPECT_FALSE(interpolate_raw_cursor({}, 10.0));
  // Out of time order: the scan finds the pair that contains the time; a
  // time no pair contains (a NaN in between) gives nothing.
  const std::vector<CursorMoveEvent> shuffled{move(0, 0.1, 0.1), move(500, 0.2, 0.2), move(100, 0.3, 0.3),
                                              move(900, 0.4, 0.4)};
  EXPECT_EQ(interpolate_raw_cursor(shuffled, 700.0)->x, 0.3);
  EXPECT_EQ(interpolate_raw_cursor(shuffled, 300.0)->x, 0.1);
  const std::vector<CursorMoveEvent> gap{move(0, 0.1, 0.1), move(std::nan(""), 0.2, 0.2), move(900, 0.4, 0.4)};
  EXPECT_FALSE(interpolate_raw_cursor(gap, 300.0));
}

TEST(CursorSmoothed, SingleMoveHoldsUntil300msAfter) {
  CursorEvents events;
  events.moves = {move(1000, 0.4, 0.6)};
  const PrecomputedCursorTimeline tl(events, {true, 470, 3, 70}, std::nullopt);
  ASSERT_TRUE(tl.is_precomputed());
  EXPECT_EQ(tl.samples().front().time_ms, 0.0);
  EXPECT_LE(tl.samples().back().time_ms, 1300.0);
  EXPECT_GT(tl.samples().back().time_ms, 1300.0 - 16.7);
  for (const auto& s : tl.samples()) {
    EXPECT_FLOAT_EQ(s.x, 0.4F);
    EXPECT_FLOAT_EQ(s.y, 0.6F);
  }
  // Sample lookups interpolate and hold at both ends.
  const auto mid = tl.at(0.5F);
  ASSERT_TRUE(mid);
  EXPECT_DOUBLE_EQ(mid->x, static_cast<double>(0.4F));
  EXPECT_TRUE(tl.at(-1.0F));
  EXPECT_TRUE(tl.at(100.0F));
  // No smoothing: raw.
  const PrecomputedCursorTimeline raw(events, {false, 470, 3, 70}, std::nullopt);
  EXPECT_FALSE(raw.is_precomputed());
  EXPECT_EQ(raw.at(2.0F)->x, 0.4);
}

TEST(CursorSmoothed, ClickAnticipation) {
  // The cursor jumps from 0.2 to 0.8 at 1000 ms and the button goes down at
  // 1000 ms. 400 ms before it the spring already heads for the click point;
  // 600 ms before it, not yet.
  CursorEvents with_click;
  with_click.moves = {move(0, 0.2, 0.5), move(999, 0.2, 0.5), move(1000, 0.8, 0.5), move(3000, 0.8, 0.5)};
  with_click.clicks = {click(1000, true), click(1100, false)};
  CursorEvents without = with_click;
  without.clicks.clear();
  const CursorSmoothing s{true, 470, 3, 70};
  const PrecomputedCursorTimeline a(with_click, s, std::nullopt);
  const PrecomputedCursorTimeline b(without, s, std::nullopt);
  EXPECT_DOUBLE_EQ(a.at(0.39F)->x, b.at(0.39F)->x);  // 610 ms ahead: nothing changes
  EXPECT_GT(a.at(0.7F)->x, b.at(0.7F)->x + 0.05);    // pulled towards the click
  EXPECT_NEAR(a.at(1.0F)->x, 0.8, 0.03);             // arrives when the click happens
}

TEST(CursorSmoothed, HeldButtonFollowsFaster) {
  CursorEvents free;
  free.moves = {move(0, 0.1, 0.5), move(2000, 0.1, 0.5), move(2001, 0.9, 0.5), move(4000, 0.9, 0.5)};
  CursorEvents held = free;
  held.clicks = {click(500, true)};  // never released
  const CursorSmoothing s{true, 100, 3, 70};
  const PrecomputedCursorTimeline a(held, s, std::nullopt);
  const PrecomputedCursorTimeline b(free, s, std::nullopt);
  EXPECT_GT(a.at(2.1F)->x, b.at(2.1F)->x + 0.1);
}

TEST(CursorSmoothed, LongSegmentHoldsTheStartPosition) {
  // Two moves 80 ms apart: the target stays at the first until the second.
  CursorEvents events;
  events.moves = {move(0, 0.0, 0.0), move(80, 1.0, 0.0)};
  // A very stiff, critically damped spring with a negligible look-ahead.
  const PrecomputedCursorTimeline tl(events, {true, 1e6F, 1.0F, 2000.0F}, std::nullopt);
  EXPECT_NEAR(tl.at(0.05F)->x, 0.0, 1e-3);
  EXPECT_NEAR(tl.at(0.2F)->x, 1.0, 1e-3);
}

TEST(CursorSmoothed, OneShotMatchesTimelineAndCacheKeepsTwo) {
  CursorEvents events;
  for (int i = 0; i < 200; ++i) events.moves.push_back(move(i * 10.0, 0.5 + 0.3 * std::sin(i * 0.1), 0.5));
  events.clicks = {click(700, true), click(800, false)};
  const CursorSmoothing s{true, 470, 3, 70};
  const PrecomputedCursorTimeline tl(events, s, std::nullopt);
  for (float t : {0.0F, 0.33F, 1.0F, 1.7F, 2.5F}) EXPECT_EQ(interpolate_cursor(events, s, std::nullopt, t), tl.at(t));
  EXPECT_FALSE(interpolate_cursor(CursorEvents{}, s, std::nullopt, 1.0F));

  CursorTimelineCache cache;
  const auto first = cached_precomputed_timeline(cache, events, {470, 3, 70}, kDefaultClickSpring);
  EXPECT_EQ(cached_precomputed_timeline(cache, events, {470, 3, 70}, kDefaultClickSpring), first);
  const auto second = cached_precomputed_timeline(cache, events, {400, 3, 70}, kDefaultClickSpring);
  EXPECT_NE(second, first);
  // A hit moves the first to the front; a third key then evicts the second.
  EXPECT_EQ(cached_precomputed_timeline(cache, events, {470, 3, 70}, kDefaultClickSpring), first);
  cached_precomputed_timeline(cache, events, {300, 3, 70}, kDefaultClickSpring);
  EXPECT_EQ(cached_precomputed_timeline(cache, events, {470, 3, 70}, kDefaultClickSpring), first);
  EXPECT_NE(cached_precomputed_timeline(cache, events, {400, 3, 70}, kDefaultClickSpring), second);
  // -0 and +0 are different keys (bit for bit).
  const auto pz = cached_precomputed_timeline(cache, events, {470, 3, 0.0F}, kDefaultClickSpring);
  EXPECT_NE(cached_precomputed_timeline(cache, events, {470, 3, -0.0F}, kDefaultClickSpring), pz);
}

TEST(CursorSmoothed, CacheFromManyThreads) {
  CursorEvents events;
  for (int i = 0; i < 50; ++i) events.moves.push_back(move(i * 20.0, i * 0.01, 0.5));
  CursorTimelineCache cache;
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 20; ++i) {
        const auto tl = cached_precomputed_timeline(cache, events, {static_cast<float>(100 + (i + k) % 3), 3, 70},
                                                    kDefaultClickSpring);
        EXPECT_TRUE(tl->at(0.5F));
      }
    });
  }
  for (auto& t : threads) t.join();
}
