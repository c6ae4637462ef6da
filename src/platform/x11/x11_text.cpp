#include "platform/x11/x11_text.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <vector>

namespace corvalin::x11 {

namespace {

struct FreeStringList {
  void operator()(char** list) const { XFreeStringList(list); }
};

// Xlib's default reaction to a broken connection is to end the process;
// this display only ever asks for atoms, and losing it costs only titles.
void keepRunning(Display*, void*) {}

}  // namespace

std::string latin1ToUtf8(std::string_view bytes) {
  std::string result;
  result.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte < 0x80) {
      result.push_back(ch);
    } else {
      result.push_back(static_cast<char>(0xC0 | (byte >> 6)));
      result.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
  }
  return result;
}

TextDecoder::TextDecoder(std::string display, xcb_atom_t utf8String, xcb_atom_t compoundText)
    : display_(std::move(display)), utf8String_(utf8String), compoundText_(compoundText) {}

void TextDecoder::CloseDisplay::operator()(_XDisplay* display) const {
  XCloseDisplay(display);
}

std::optional<std::string> TextDecoder::decode(xcb_atom_t type, std::string_view bytes) {
  if (type == utf8String_) return std::string(bytes);
  if (type == XCB_ATOM_STRING) return latin1ToUtf8(bytes);
  if (type == compoundText_ && compoundText_ != XCB_ATOM_NONE) return compoundText(bytes);
  return std::nullopt;
}

std::optional<std::string> TextDecoder::compoundText(std::string_view bytes) {
  if (!xlib_ && !xlibFailed_) {
    xlib_.reset(XOpenDisplay(display_.empty() ? nullptr : display_.c_str()));
    if (xlib_) {
      XSetIOErrorExitHandler(xlib_.get(), keepRunning, nullptr);
      // Interning fills Xlib's atom cache, from which the conversion reads
      // the encoding's name without a request.
      xlibCompoundText_ = XInternAtom(xlib_.get(), "COMPOUND_TEXT", False);
    }
    xlibFailed_ = !xlib_ || xlibCompoundText_ == None;
  }
  if (xlibFailed_) return std::nullopt;
  // Both connections name the same server, so the atom is the same number.
  std::vector<unsigned char> value(bytes.begin(), bytes.end());
  value.push_back(0);
  XTextProperty property{value.data(), xlibCompoundText_, 8, bytes.size()};
  char** list = nullptr;
  int count = 0;
  // A positive status counts characters that had no conversion; the rest is
  // still good text.
  const int status = Xutf8TextPropertyToTextList(xlib_.get(), &property, &list, &count);
  const std::unique_ptr<char*, FreeStringList> owned(list);
  if (status < 0 || !list) return std::nullopt;
  std::string result;
  // Several NUL-separated strings make one title.
  for (int i = 0; i < count; ++i) result += list[i];
  return result;
}

}  // namespace corvalin::x11
