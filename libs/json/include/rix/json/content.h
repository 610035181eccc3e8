#pragma once
// A JSON value read ahead and held in memory, keeping every object entry in
// document order, repeated keys included. Untagged and internally tagged
// choices and flattened records are read from it.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace rix::json {

struct Content {
  enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Seq, Map };

  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  std::string string;
  std::vector<Content> seq;
  std::vector<std::pair<std::string, Content>> map;

  // Declared here and defaulted below, where Content is complete: a member
  // list of pairs holding Content must not be instantiated earlier.
  Content();
  Content(const Content&);
  Content(Content&&) noexcept;
  Content& operator=(const Content&);
  Content& operator=(Content&&) noexcept;
  ~Content();

  static Content make_map(std::vector<std::pair<std::string, Content>> entries) {
    Content c;
    c.kind = Kind::Map;
    c.map = std::move(entries);
    return c;
  }
  static Content make_seq(std::vector<Content> items) {
    Content c;
    c.kind = Kind::Seq;
    c.seq = std::move(items);
    return c;
  }
};

inline Content::Content() = default;
inline Content::Content(const Content&) = default;
inline Content::Content(Content&&) noexcept = default;
inline Content& Content::operator=(const Content&) = default;
inline Content& Content::operator=(Content&&) noexcept = default;
inline Content::~Content() = default;

}  // namespace rix::json
