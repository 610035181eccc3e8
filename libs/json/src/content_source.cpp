// Reads values out of content read ahead. Its errors have no position: the
// text reader that read the content ahead places them after it.

#include "rix/json/source.h"

namespace rix::json {
namespace {

Kind kind_of(const Content& c) {
  using K = Content::Kind;
  switch (c.kind) {
    case K::Null: return Kind::Null;
    case K::Bool: return Kind::Bool;
    case K::Unsigned:
    case K::Signed:
    case K::Float: return Kind::Number;
    case K::String: return Kind::String;
    case K::Seq: return Kind::Array;
    case K::Map: return Kind::Object;
  }
  return Kind::Null;
}

}  // namespace

const Content* ContentSource::take() {
  const Content* c = next_;
  next_ = nullptr;
  return c;
}

Read<Kind> ContentSource::peek() {
  if (next_ == nullptr) return read_error("EOF while parsing a value");
  return kind_of(*next_);
}

Read<void> ContentSource::null() {
  take();
  return {};
}

Read<bool> ContentSource::boolean() { return take()->boolean; }

Read<Number> ContentSource::number() {
  const Content* c = take();
  Number n;
  n.type = c->kind == Content::Kind::Unsigned ? Number::Type::Unsigned
           : c->kind == Content::Kind::Signed ? Number::Type::Signed
                                              : Number::Type::Float;
  n.u = c->u;
  n.i = c->i;
  n.f = c->f;
  return n;
}

Read<std::string> ContentSource::string() { return take()->string; }

Read<void> ContentSource::begin_array() {
  stack_.push_back({take(), 0});
  return {};
}

Read<bool> ContentSource::next_element() {
  Frame& f = stack_.back();
  if (f.index >= f.node->seq.size()) return false;
  next_ = &f.node->seq[f.index++];
  return true;
}

Read<void> ContentSource::end_array() {
  const Frame f = stack_.back();
  stack_.pop_back();
  if (f.index < f.node->seq.size()) {
    return read_errorf("invalid length {}, expected {} element{} in sequence", f.node->seq.size(), f.index,
                       f.index == 1 ? "" : "s");
  }
  return {};
}

Read<void> ContentSource::begin_object() {
  stack_.push_back({take(), 0});
  return {};
}

Read<std::optional<std::string_view>> ContentSource::next_key() {
  Frame& f = stack_.back();
  if (f.index >= f.node->map.size()) return std::optional<std::string_view>{};
  const auto& entry = f.node->map[f.index++];
  next_ = &entry.second;
  return std::optional<std::string_view>(entry.first);
}

Read<void> ContentSource::end_object() {
  stack_.pop_back();
  return {};
}

Read<void> ContentSource::end_single_entry() {
  if (const Frame& f = stack_.back(); f.index < f.node->map.size()) return read_error("expected value");
  return end_object();
}

Read<void> ContentSource::skip() {
  take();
  return {};
}

Read<Content> ContentSource::capture() { return *take(); }

ReadError ContentSource::invalid_type(std::string_view expected) {
  const Content* c = take();
  return ReadError{fmt::format("invalid type: {}, expected {}", describe_unexpected(*c), expected)};
}

}  // namespace rix::json
