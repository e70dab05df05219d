#include "docs/pdf_bounds.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

namespace ostl::docs {

namespace {

using Handle = QPDFObjectHandle;

constexpr const char* kTooDeepTree = "its page tree is nested too deeply";
constexpr const char* kTooDeepBookmarks = "its bookmarks are nested too deeply";
constexpr const char* kTooDeepFields = "its form fields are nested too deeply";
constexpr const char* kTooDeepObjects = "its objects are nested too deeply";
constexpr const char* kTooLargeContent = "a page's content unpacks to more than 64 MB";
constexpr const char* kTooLargeContents = "its pages' content unpacks to more than 256 MB";

// Counts unpacked bytes and gives up past the limit, keeping nothing.
class CountingPipeline final : public Pipeline {
 public:
  explicit CountingPipeline(std::uint64_t limit) : Pipeline("content size", nullptr), limit_(limit) {}
  void write(unsigned char const*, size_t len) override {
    bytes_ += len;
    if (bytes_ > limit_) {
      over_ = true;
      throw std::length_error("content stream over the limit");
    }
  }
  void finish() override {}
  bool over() const { return over_; }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::uint64_t limit_;
  std::uint64_t bytes_ = 0;
  bool over_ = false;
};

// A depth-first walk along one key (`/Kids`, `/First`), with `/Next` siblings at the same level
// when `siblings` is set. False when a node lies deeper than the limit.
bool within_levels(std::vector<std::pair<Handle, int>> stack, const char* down, bool siblings) {
  std::set<QPDFObjGen> seen;
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    for (Handle cur = node; cur.isDictionary(); cur = siblings ? cur.getKey("/Next") : Handle::newNull()) {
      if (cur.isIndirect() && !seen.insert(cur.getObjGen()).second) break;
      Handle below = cur.getKey(down);
      if (below.isArray()) {
        if (below.getArrayNItems() > 0 && depth + 1 > kMaxPdfNesting) return false;
        for (Handle kid : below.aitems()) stack.emplace_back(kid, depth + 1);
      } else if (below.isDictionary()) {
        if (depth + 1 > kMaxPdfNesting) return false;
        stack.emplace_back(below, depth + 1);
      }
      if (!siblings) break;
    }
  }
  return true;
}

// The indirect objects that `object` refers to, through its direct arrays and dictionaries
// (a stream through its dictionary). "/Parent" is not followed: it leads back up a tree.
std::vector<Handle> references_of(Handle object) {
  std::vector<Handle> out;
  std::vector<Handle> work{object.isStream() ? object.getDict() : object};
  while (!work.empty()) {
    Handle x = work.back();
    work.pop_back();
    auto visit = [&](Handle item) {
      if (item.isIndirect()) out.push_back(item);
      else if (item.isArray() || item.isDictionary()) work.push_back(item);
    };
    if (x.isArray()) {
      for (Handle item : x.aitems()) visit(item);
    } else if (x.isDictionary()) {
      for (const auto& [key, item] : x.ditems())
        if (key != "/Parent") visit(item);
    }
  }
  return out;
}

bool is_content_stream(Handle stream) {
  Handle d = stream.getDict();
  return d.getKey("/Subtype").isNameAndEquals("/Form") ||
         (d.getKey("/PatternType").isInteger() && d.getKey("/PatternType").getIntValue() == 1);
}

class Walk {
 public:
  explicit Walk(QPDF& doc) : doc_(doc) {}

  std::optional<std::string> run() {
    Handle root = doc_.getRoot();
    Handle pages = root.getKey("/Pages");
    if (!within_levels({{pages, 1}}, "/Kids", false)) return kTooDeepTree;
    if (Handle outlines = root.getKey("/Outlines"); outlines.isDictionary())
      if (!within_levels({{outlines.getKey("/First"), 1}}, "/First", true)) return kTooDeepBookmarks;
    if (Handle fields = root.getKey("/AcroForm").getKey("/Fields"); fields.isArray()) {
      std::vector<std::pair<Handle, int>> start;
      for (Handle f : fields.aitems()) start.emplace_back(f, 1);
      if (!within_levels(std::move(start), "/Kids", false)) return kTooDeepFields;
    }
    collect_tree(pages);
    for (Handle node : tree_nodes_) {
      if (auto why = heights_from(node)) return why;
      if (auto why = measure_contents(node.getKey("/Contents"))) return why;
    }
    return std::nullopt;
  }

 private:
  // The page-tree nodes and pages (already known to be within the levels).
  void collect_tree(Handle pages) {
    std::vector<Handle> stack{pages};
    while (!stack.empty()) {
      Handle node = stack.back();
      stack.pop_back();
      if (!node.isIndirect() || !node.isDictionary() || !tree_.insert(node.getObjGen()).second) continue;
      tree_nodes_.push_back(node);
      if (Handle kids = node.getKey("/Kids"); kids.isArray())
        for (Handle kid : kids.aitems()) stack.push_back(kid);
    }
  }

  std::optional<std::string> measure(Handle stream) {
    if (!stream.isStream() || !measured_.insert(stream.getObjGen()).second) return std::nullopt;
    const std::uint64_t left = kMaxContentBytes - content_bytes_;
    CountingPipeline count(std::min(kMaxContentStreamBytes, left));
    try {
      stream.pipeStreamData(&count, 0, qpdf_dl_generalized, true, false);
    } catch (const std::exception&) {
      // A stream that can't be unpacked is the renderer's problem, not a size one.
    }
    if (count.over()) return left < kMaxContentStreamBytes ? kTooLargeContents : kTooLargeContent;
    content_bytes_ += count.bytes();
    return std::nullopt;
  }

  std::optional<std::string> measure_contents(Handle contents) {
    if (contents.isArray()) {
      for (Handle c : contents.aitems())
        if (auto why = measure(c)) return why;
      return std::nullopt;
    }
    return measure(contents);
  }

  // The longest chain of objects reachable from `start` without entering the page tree, found
  // depth first with an explicit stack; each object's height is kept, so shared resources are
  // walked once for the whole document.
  std::optional<std::string> heights_from(Handle start) {
    struct Frame {
      QPDFObjGen og;
      std::vector<Handle> refs;
      std::size_t next = 0;
      int best = 0;
    };
    std::vector<Frame> stack;
    stack.push_back(Frame{start.getObjGen(), references_of(start)});
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.refs.size()) {
        Handle ref = top.refs[top.next++];
        const QPDFObjGen og = ref.getObjGen();
        if (tree_.count(og)) continue;
        if (auto it = height_.find(og); it != height_.end()) {
          top.best = std::max(top.best, it->second);  // -1 while it is on the stack: a loop
          continue;
        }
        if (stack.size() >= static_cast<std::size_t>(kMaxPdfNesting)) return kTooDeepObjects;
        height_[og] = -1;
        if (ref.isStream() && is_content_stream(ref))
          if (auto why = measure(ref)) return why;
        stack.push_back(Frame{og, references_of(ref)});
        continue;
      }
      const int h = top.best + 1;
      if (h > kMaxPdfNesting) return kTooDeepObjects;
      const QPDFObjGen og = top.og;
      stack.pop_back();
      if (!tree_.count(og)) height_[og] = h;
      if (!stack.empty()) stack.back().best = std::max(stack.back().best, h);
    }
    return std::nullopt;
  }

  QPDF& doc_;
  std::set<QPDFObjGen> tree_;
  std::vector<Handle> tree_nodes_;
  std::map<QPDFObjGen, int> height_;
  std::set<QPDFObjGen> measured_;
  std::uint64_t content_bytes_ = 0;
};

}  // namespace

std::optional<std::string> pdf_bounds_problem(QPDF& doc) { return Walk(doc).run(); }

}  // namespace ostl::docs
