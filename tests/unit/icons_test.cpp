// The icon files the configuration lists hold what their names say: PNG, ICNS or ICO data, each
// container whole (its own lengths agree with the file, its images are PNG or bitmap data).
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/temp_dirs.hpp"

namespace {

namespace fs = std::filesystem;
using larkspin::testing::read_file;

const std::string PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

std::uint32_t byte(const std::string& d, std::size_t at) { return static_cast<unsigned char>(d[at]); }
std::uint32_t be32(const std::string& d, std::size_t at) {
  return byte(d, at) << 24 | byte(d, at + 1) << 16 | byte(d, at + 2) << 8 | byte(d, at + 3);
}
std::uint32_t le16(const std::string& d, std::size_t at) { return byte(d, at) | byte(d, at + 1) << 8; }
std::uint32_t le32(const std::string& d, std::size_t at) { return le16(d, at) | le16(d, at + 2) << 16; }

// Each returns "" for a whole file of its format, else what is wrong.
std::string png_fault(const std::string& d) { return d.starts_with(PNG_SIGNATURE) ? "" : "no PNG signature"; }

std::string icns_fault(const std::string& d) {
  if (d.size() < 8 || !d.starts_with("icns")) return "no icns magic";
  if (be32(d, 4) != d.size()) return "icns length is not the file's";
  std::size_t at = 8, elements = 0;
  while (at < d.size()) {
    if (d.size() - at < 8) return "element header cut short";
    const std::uint32_t length = be32(d, at + 4);
    if (length < 8 || length > d.size() - at) return "element length outside the file";
    at += length;
    ++elements;
  }
  return elements ? "" : "no icons";
}

std::string ico_fault(const std::string& d) {
  if (d.size() < 6 || le16(d, 0) != 0 || le16(d, 2) != 1) return "no ICO header";
  const std::size_t count = le16(d, 4);
  if (count == 0) return "no icons";
  if (d.size() < 6 + 16 * count) return "directory cut short";
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = 6 + 16 * i, size = le32(d, entry + 8), offset = le32(d, entry + 12);
    if (offset > d.size() || size > d.size() - offset || size < 8) return "image outside the file";
    const std::string head = d.substr(offset, 8);
    if (head != PNG_SIGNATURE && le32(head, 0) != 40) return "image is neither PNG nor bitmap";
  }
  return "";
}

std::string fault(const fs::path& name, const std::string& data) {
  const auto ext = name.extension();
  if (ext == ".png") return png_fault(data);
  if (ext == ".icns") return icns_fault(data);
  if (ext == ".ico") return ico_fault(data);
  return "not an icon type";
}

TEST(Icons, EachConfiguredIconHoldsTheFormatItsNameSays) {
  const fs::path source = LARKSPIN_SOURCE_DIR;
  const auto config = nlohmann::json::parse(read_file(source / "config" / "larkspin.conf.json"));
  const auto& icons = config.at("bundle").at("icon");
  ASSERT_FALSE(icons.empty());
  for (const auto& icon : icons) {
    const fs::path name = icon.get<std::string>();
    ASSERT_TRUE(fs::is_regular_file(source / name)) << name;
    EXPECT_EQ(fault(name, read_file(source / name)), "") << name;
  }
}

TEST(Icons, PngDataUnderAnotherNameOrACutContainerIsCaught) {
  const std::string png = read_file(fs::path(LARKSPIN_SOURCE_DIR) / "icons" / "32x32.png");
  const std::string icns = read_file(fs::path(LARKSPIN_SOURCE_DIR) / "icons" / "icon.icns");
  const std::string ico = read_file(fs::path(LARKSPIN_SOURCE_DIR) / "icons" / "icon.ico");
  EXPECT_EQ(fault("icon.icns", png), "no icns magic");
  EXPECT_EQ(fault("icon.ico", png), "no ICO header");
  EXPECT_EQ(fault("icon.icns", icns.substr(0, icns.size() - 1)), "icns length is not the file's");
  EXPECT_EQ(fault("icon.ico", ico.substr(0, ico.size() - 1)), "image outside the file");
}

}  // namespace
