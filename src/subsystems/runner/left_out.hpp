#pragma once
// What a run left out of its inputs: further frames of an animated picture, further pages of a
// multi-page one. Its text is added to the run's message.

namespace ostl::runner {

inline constexpr char kFirstFrameOnly[] = "only the first frame of an animated picture was kept";
inline constexpr char kFirstPageOnly[] = "only the first page of a multi-page picture was kept";
inline constexpr char kFirstFrameOrPageOnly[] = "only the first frame or page of some pictures was kept";
struct LeftOut {
  bool frames = false;
  bool pages = false;
  explicit operator bool() const { return frames || pages; }
  LeftOut& operator|=(LeftOut o) {
    frames = frames || o.frames;
    pages = pages || o.pages;
    return *this;
  }
  const char* text() const { return frames && pages ? kFirstFrameOrPageOnly : pages ? kFirstPageOnly : kFirstFrameOnly; }
};

}  // namespace ostl::runner
