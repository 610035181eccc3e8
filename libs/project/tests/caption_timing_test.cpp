#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "rix/project/caption_timing.h"

#include "track_test_util.h"

using namespace rix::project;
using track_test::clip;
using track_test::fullscreen_card;

namespace {

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

CaptionSegment caption(std::string id, float start, float end, std::vector<CaptionWord> words = {},
                       std::string text = "text") {
  return {std::move(id), start, end, std::move(text), std::move(words)};
}

TimelineConfiguration timeline(std::vector<TimelineSegment> clips) {
  TimelineConfiguration tl;
  tl.segments = std::move(clips);
  return tl;
}

struct Span {
  std::string id;
  double start;
  double end;
  bool operator==(const Span&) const = default;
};

std::vector<Span> spans(const std::vector<CaptionTrackSegment>& segs) {
  std::vector<Span> out;
  for (const auto& s : segs) out.push_back({s.id, s.start, s.end});
  return out;
}

}  // namespace

TEST(CaptionTiming, SourceCaptionId) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"c1", "c1"}, {"c1::edl0", "c1"}, {"c1::edl12", "c1"}, {"a::edlb::edl0", "a"}, {"", ""}, {"::edl3", ""},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(source_caption_id(id), expected) << id;
  const std::string owned = "x::edl1";
  EXPECT_EQ(source_caption_id(owned).data(), owned.data());
}

TEST(CaptionTiming, OneClipAtDoubleSpeed) {
  const auto tl = timeline({clip(2, 8, 2.0)});
  const double durations[] = {10.0};
  struct Case {
    CaptionSegment in;
    std::vector<Span> expected;
  };
  const Case cases[] = {
      {caption("c1", 3, 5), {{"c1", 0.5, 1.5}}},
      {caption("c2", 1, 3), {{"c2", 0.0, 0.5}}},
      {caption("c3", 8.5F, 9), {}},
      {caption("c4", kNaNf, 3), {{"c4", 0.0, 0.5}}},  // a NaN bound takes the clip's
  };
  for (const auto& c : cases) {
    const CaptionSegment in[] = {c.in};
    const auto out = derive_caption_track_segments(in, tl, durations);
    EXPECT_EQ(spans(out), c.expected) << c.in.id;
    if (!out.empty()) {
      EXPECT_EQ(out[0].text, "text");
    }
  }
}

TEST(CaptionTiming, CaptionCutByTwoClips) {
  const auto tl = timeline({clip(0, 4), clip(6, 10)});
  const double durations[] = {10.0};
  const CaptionSegment in[] = {
      caption("c1", 3, 7, {{"one", 3.2F, 3.6F}, {"two", 4.5F, 4.9F}, {" three", 6.5F, 6.9F}}, "ignored")};
  const auto out = derive_caption_track_segments(in, tl, durations);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].id, "c1::edl0");
  EXPECT_EQ(out[0].text, "one");
  EXPECT_EQ(out[0].words, (std::vector<CaptionWord>{{"one", 3.2F, 3.6F}}));
  EXPECT_EQ(out[0].start, static_cast<double>(3.2F));
  EXPECT_EQ(out[0].end, static_cast<double>(3.6F));
  EXPECT_EQ(out[1].id, "c1::edl1");
  EXPECT_EQ(out[1].text, "three");
  EXPECT_EQ(out[1].words, (std::vector<CaptionWord>{{" three", 4.5F, 4.9F}}));
}

TEST(CaptionTiming, SecondRecordingSegmentAndTransition) {
  // Segment 1 begins at source 5 on the strung-together axis; a 1 s
  // transition pulls the second clip back to timeline time 3.
  auto tl = timeline({clip(0, 4), clip(0, 4, 1.0, 1)});
  tl.transitions = {{1, ClipTransitionType::CrossFade, 1.0}};
  const double durations[] = {5.0, 6.0};
  const CaptionSegment in[] = {caption("c", 6, 7)};
  EXPECT_EQ(spans(derive_caption_track_segments(in, tl, durations)), (std::vector<Span>{{"c", 4.0, 5.0}}));
  // A clip naming a segment without a duration gets offset 0.
  const auto lost = timeline({clip(0, 4, 1.0, 7)});
  EXPECT_EQ(spans(derive_caption_track_segments(in, lost, durations)), (std::vector<Span>{}));
}

TEST(CaptionTiming, NormalisationCapsWords) {
  const auto n = normalize_caption(caption("c", 0, 5, {{"w", 0, 4}}));
  EXPECT_EQ(n.words[0].end, 2.5F);
  EXPECT_EQ(n.end, 2.5F);
  EXPECT_EQ(normalize_caption(caption("c", 0, 1, {{"w", 0, 0.5F}})).end, 0.5F);
  EXPECT_EQ(normalize_caption(caption("c", 0, kNaNf, {{"w", 1, kNaNf}})).end, 3.5F);
  EXPECT_EQ(normalize_caption(caption("c", 0, 9)).end, 9.0F);

  // Through a derivation with a clip: the caption ends with its capped word.
  const double durations[] = {10.0};
  const CaptionSegment in[] = {caption("c", 0, 5, {{"w", 0, 4}})};
  EXPECT_EQ(spans(derive_caption_track_segments(in, timeline({clip(0, 10)}), durations)),
            (std::vector<Span>{{"c", 0.0, 2.5}}));
}

TEST(CaptionTiming, JoiningWords) {
  struct Case {
    std::vector<std::string> words;
    std::string text;
  };
  const Case cases[] = {
      {{"Hello", ",", "world", "!"}, "Hello, world!"},
      {{" foo ", "bar"}, "foo bar"},
      {{"a", "   ", "b"}, "a b"},
      {{"\u3000x", "\u3002", "y", "\u2019s"}, "x\u3002 y\u2019s"},
      {{"it", "'s", "(", "x", ")"}, "it's ( x)"},
  };
  const double durations[] = {10.0};
  for (const auto& c : cases) {
    std::vector<CaptionWord> words;
    for (std::size_t i = 0; i < c.words.size(); ++i) {
      words.push_back({c.words[i], static_cast<float>(i) * 0.5F, static_cast<float>(i) * 0.5F + 0.25F});
    }
    const CaptionSegment in[] = {caption("c", 0, 9, words)};
    const auto out = derive_caption_track_segments(in, timeline({clip(0, 10)}), durations);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].text, c.text);
  }
}

TEST(CaptionTiming, HoldWindowsPushCaptions) {
  auto tl = timeline({clip(0, 10)});
  tl.text_segments = {fullscreen_card(2, 3)};
  const double durations[] = {10.0};
  const CaptionSegment in[] = {caption("a", 1.5F, 3), caption("b", 2, 3)};
  EXPECT_EQ(spans(derive_caption_track_segments(in, tl, durations)),
            (std::vector<Span>{{"a", 1.5, 4.0}, {"b", 3.0, 4.0}}));
}

TEST(CaptionTiming, OverridesTravelPerCaption) {
  auto tl = timeline({clip(0, 4), clip(6, 10)});
  CaptionTrackSegment first;
  first.id = "c1::edl0";
  first.color_override = "#111111";
  CaptionTrackSegment second;
  second.id = "c1::edl1";
  second.color_override = "#222222";
  second.font_size_override = 40;
  CaptionTrackSegment other;
  other.id = "c2";
  other.fade_duration_override = 0.5F;
  other.linger_duration_override = 1.5F;
  other.position_override = "top";
  other.background_color_override = "#000000";
  tl.caption_segments = {first, second, other};
  const double durations[] = {10.0};
  const CaptionSegment in[] = {caption("c1", 3, 7), caption("c2", 1, 2)};

  auto out = derive_caption_track_segments(in, tl, durations);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].id, "c2");
  EXPECT_EQ(out[0].fade_duration_override, 0.5F);
  EXPECT_EQ(out[0].linger_duration_override, 1.5F);
  EXPECT_EQ(out[0].position_override, "top");
  EXPECT_EQ(out[0].background_color_override, "#000000");
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(out[i].color_override, "#111111") << out[i].id;
    EXPECT_FALSE(out[i].font_size_override) << out[i].id;
  }

  // An override on every piece reaches the single piece of a changed layout.
  tl.caption_segments = out;
  tl.segments = {clip(0, 10)};
  out = derive_caption_track_segments(in, tl, durations);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].id, "c1");
  EXPECT_EQ(out[1].color_override, "#111111");
}

TEST(CaptionTiming, WithoutDurationsCaptionsPassUnmapped) {
  const CaptionSegment in[] = {caption("b", 4, 9, {{"w", 4, 8}}), caption("a", 1, 2)};
  for (const auto& tl : {timeline({clip(0, 10, 2.0)}), timeline({})}) {
    const double durations[] = {10.0};
    const auto out = derive_caption_track_segments(
        in, tl, tl.segments.empty() ? std::span<const double>(durations) : std::span<const double>());
    EXPECT_EQ(spans(out), (std::vector<Span>{{"a", 1.0, 2.0}, {"b", 4.0, 6.5}}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1].words, (std::vector<CaptionWord>{{"w", 4, 6.5F}}));
    EXPECT_EQ(out[1].text, "text");
  }
}

TEST(CaptionTiming, LegacyOutputTimedCaptionsConvertOnce) {
  std::optional<TimelineConfiguration> tl = timeline({clip(10, 14), clip(20, 24)});
  tl->transitions = {{1, ClipTransitionType::CrossFade, 1.0}};  // clip 1 spans timeline 3..7
  tl->text_segments = {fullscreen_card(1, 2)};
  std::optional<CaptionsData> data = CaptionsData{};
  data->segments = {
      caption("late", 5, 6, {{"w", 5, 5.5F}, {"gone", 7.5F, 9}}),  // output 5..6 = timeline 4..5 in clip 1
      caption("held", 1.5F, 2.5F),                                 // inside the hold: the window's start
      caption("early", -1, 0.5F),
      caption("after", 7, 9),
  };
  const double durations[] = {30.0};
  synchronize_captions(data, tl, durations);
  ASSERT_TRUE(data->source_timed);
  ASSERT_EQ(data->segments.size(), 2u);
  EXPECT_EQ(data->segments[0], caption("held", 11, 11.5F));
  EXPECT_EQ(data->segments[1], caption("late", 21, 22, {{"w", 21, 21.5F}}));
  const auto once = tl->caption_segments;
  EXPECT_EQ(spans(once), (std::vector<Span>{{"held", 2.0, 2.5}, {"late", 5.0, 5.5}}));

  // Running again only re-derives.
  synchronize_captions(data, tl, durations);
  EXPECT_EQ(data->segments.size(), 2u);
  EXPECT_EQ(tl->caption_segments, once);

  // Nothing changes without durations or clips.
  auto before = data;
  tl->caption_segments.clear();
  synchronize_captions(data, tl, {});
  EXPECT_TRUE(tl->caption_segments.empty());
  ProjectConfiguration project;
  project.captions = before;
  synchronize_captions(project, durations);
  EXPECT_EQ(project.captions, before);
  EXPECT_FALSE(project.timeline);
}
