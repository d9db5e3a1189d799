/*
 * Checks and installs a downloaded program update. extract_executable reads a gzip-compressed tar
 * held in memory and picks a single regular file from it. check_runnable accepts either a #!
 * script or a native executable for the machine the shell itself was built for: Apple builds read
 * Mach-O headers, other builds read ELF headers. replace_file_atomically writes the bytes into the
 * installed program's folder with its mode and lets whole_file put them in its place. These are
 * separate calls: replace_file_atomically does not check the bytes itself. Every failure returns a
 * sentence meant to be shown to the user.
 */
#include "shell/core/install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#if defined(__APPLE__)
#include <mach-o/fat.h>
#include <mach-o/loader.h>
#include <mach/machine.h>
#else
#include <elf.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "shell/core/whole_file.hpp"

namespace shell {
namespace {

// The cap is checked on the size the entry announces and again while reading, so an understated
// header still cannot grow the string past 512 MiB.
constexpr std::int64_t kMaxExecutable = 512ll * 1024 * 1024;

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

// Compares whole components, so "a/../b" matches while "a..b" does not.
bool has_dotdot(const std::string& path) {
  for (const auto& part : std::filesystem::path(path))
    if (part == "..") return true;
  return false;
}

// Reads errno, so nothing that might change errno may run between the failed call and this one.
std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// libarchive leaves the error text unset for some failures (a gzip stream cut short)
std::string archive_error(archive* a) {
  const char* text = archive_error_string(a);
  return text && *text ? text : "the archive ends too early or is not readable";
}

template <typename T>
T read_native(std::string_view bytes, std::size_t at) {
  T value{};
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  // Mach-O universal headers are big-endian, so the value is swapped on little-endian hosts.
  auto v = read_native<std::uint32_t>(bytes, at);
  return std::endian::native == std::endian::little ? std::byteswap(v) : v;
}

bool is_mach_o(std::string_view bytes) {
  if (bytes.size() < 4) return false;
  // Reading big-endian lets one list match both byte orders; a little-endian 64-bit file starts cf
  // fa ed fe and reads as 0xcffaedfe.
  const std::uint32_t be = read_be32(bytes, 0);
  // thin files in either byte order, and universal files
  for (std::uint32_t magic : {0xfeedfaceu, 0xfeedfacfu, 0xcefaedfeu, 0xcffaedfeu, 0xcafebabeu, 0xcafebabfu})
    if (be == magic) return true;
  return false;
}

// The literal is split because "\x7fELF" would read E and F as more hex digits.
bool is_elf(std::string_view bytes) { return bytes.size() >= 4 && bytes.substr(0, 4) == "\x7f" "ELF"; }

// whether [offset, offset + length) lies inside the file, without overflow
bool within(std::string_view bytes, std::uint64_t offset, std::uint64_t length) {
  // Subtracting only after offset <= size cannot wrap, unlike offset + length. Example: offset 10,
  // length 5 in a 12-byte file gives 5 <= 2, which is false.
  return offset <= bytes.size() && length <= bytes.size() - offset;
}

#if defined(__APPLE__)
#if defined(__aarch64__) || defined(__arm64__)
constexpr cpu_type_t kCpu = CPU_TYPE_ARM64;
constexpr const char* kMachine = "a Mach-O executable for arm64";
#elif defined(__x86_64__)
constexpr cpu_type_t kCpu = CPU_TYPE_X86_64;
constexpr const char* kMachine = "a Mach-O executable for x86_64";
#else
#error "no Mach-O CPU type for this architecture"
#endif

bool thin_executable_here(std::string_view bytes) {
  // Only a 64-bit header in native byte order, for this CPU and of type MH_EXECUTE, passes;
  // anything else is left to the error messages in check_native.
  if (bytes.size() < sizeof(mach_header_64)) return false;
  const auto header = read_native<mach_header_64>(bytes, 0);
  return header.magic == MH_MAGIC_64 && header.cputype == kCpu && header.filetype == MH_EXECUTE;
}

// A universal file counts when one of its slices is an executable for this machine.
bool universal_executable_here(std::string_view bytes) {
  if (bytes.size() < 8) return false;
  const std::uint32_t magic = read_be32(bytes, 0);
  if (magic != FAT_MAGIC && magic != FAT_MAGIC_64) return false;
  const std::uint32_t count = read_be32(bytes, 4);
  // A 32-bit slice entry is 20 bytes; a 64-bit one is 32 bytes, with 8-byte offset and size.
  const std::size_t entry = magic == FAT_MAGIC ? 20 : 32;
  // Capping count at 64 bounds the loop and keeps count * entry small; two 32-bit entries need at
  // least 8 + 40 = 48 bytes.
  if (count == 0 || count > 64 || bytes.size() < 8 + count * entry) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 8 + i * entry;
    const auto cpu = static_cast<cpu_type_t>(read_be32(bytes, at));
    std::uint64_t offset = 0, size = 0;
    if (magic == FAT_MAGIC) {
      offset = read_be32(bytes, at + 8);
      size = read_be32(bytes, at + 12);
    } else {
      offset = std::uint64_t{read_be32(bytes, at + 8)} << 32 | read_be32(bytes, at + 12);
      size = std::uint64_t{read_be32(bytes, at + 16)} << 32 | read_be32(bytes, at + 20);
    }
    // Slices for other CPUs and slices that point outside the file are skipped, not treated as
    // errors.
    if (cpu != kCpu || !within(bytes, offset, size)) continue;
    if (thin_executable_here(bytes.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size)))) return true;
  }
  return false;
}

Result<void> check_native(std::string_view bytes) {
  if (thin_executable_here(bytes) || universal_executable_here(bytes)) return {};
  // The thin and universal checks already failed, so the file is a Mach-O that is not accepted, or
  // not Mach-O at all.
  if (is_mach_o(bytes)) return fail(std::string("The new program is a Mach-O file for another architecture or not an executable, not ") + kMachine);
  if (is_elf(bytes)) return fail(std::string("The new program is an ELF file, not ") + kMachine);
  return fail(std::string("The new program is neither ") + kMachine + " nor a script that starts with #!");
}
#else
// A new ELF file must match the running build's word size and byte order.
constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
#if defined(__x86_64__)
constexpr std::uint16_t kMachineId = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kMachineId = EM_AARCH64;
#elif defined(__i386__)
constexpr std::uint16_t kMachineId = EM_386;
#elif defined(__arm__)
constexpr std::uint16_t kMachineId = EM_ARM;
#elif defined(__riscv)
constexpr std::uint16_t kMachineId = EM_RISCV;
#elif defined(__powerpc64__)
constexpr std::uint16_t kMachineId = EM_PPC64;
#elif defined(__s390x__)
constexpr std::uint16_t kMachineId = EM_S390;
#else
#error "no ELF machine number for this architecture"
#endif

std::string machine_name(std::uint16_t machine) {
  switch (machine) {
    case EM_X86_64: return "x86_64";
    case EM_AARCH64: return "aarch64";
    case EM_386: return "i386";
    case EM_ARM: return "arm";
    case EM_RISCV: return "riscv";
    case EM_PPC64: return "ppc64";
    case EM_S390: return "s390x";
    default: return "machine " + std::to_string(machine);
  }
}

std::string this_machine() {
  return std::string("a ") + (kClass == ELFCLASS64 ? "64" : "32") + "-bit ELF executable for " + machine_name(kMachineId);
}

Result<void> cut_off_elf() { return fail("The new program is a cut-off ELF file, not " + this_machine()); }

// A shared library is of type DYN too; a program of that type names its loader or, as a static
// PIE, carries the PIE flag in its dynamic section.
template <typename Ehdr, typename Phdr, typename Dyn>
Result<void> check_dyn_program(std::string_view bytes) {
  const auto header = read_native<Ehdr>(bytes, 0);
  // A program header entry of another size would be misread as Phdr, so the file is rejected.
  if (header.e_phentsize != sizeof(Phdr)) return fail("The new program is a damaged ELF file, not " + this_machine());
  // The product is formed in 64 bits because e_phnum can reach 65535.
  if (!within(bytes, header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Phdr))) return cut_off_elf();
  for (std::size_t i = 0; i < header.e_phnum; ++i) {
    const auto segment = read_native<Phdr>(bytes, static_cast<std::size_t>(header.e_phoff) + i * sizeof(Phdr));
    if (segment.p_type != PT_INTERP && segment.p_type != PT_DYNAMIC) continue;
    if (!within(bytes, segment.p_offset, segment.p_filesz)) return cut_off_elf();
    // A program that names its loader is a dynamic executable.
    if (segment.p_type == PT_INTERP) return {};
    const std::size_t end = static_cast<std::size_t>(segment.p_offset + segment.p_filesz);
    // The condition stops before a partial entry at the end of the segment, and at never passes
    // end.
    for (auto at = static_cast<std::size_t>(segment.p_offset); end - at >= sizeof(Dyn); at += sizeof(Dyn)) {
      const auto entry = read_native<Dyn>(bytes, at);
      if (entry.d_tag == DT_NULL) break;
      // A DF_1_PIE flag in DT_FLAGS_1 marks a static PIE. A dynamic section without the flag does
      // not end the search; later segments are still read.
      if (entry.d_tag == DT_FLAGS_1 && (entry.d_un.d_val & DF_1_PIE)) return {};
    }
  }
  // A DYN file with neither a loader nor the PIE flag is taken to be a shared library.
  return fail("The new program is a shared library, not " + this_machine());
}

Result<void> check_native(std::string_view bytes) {
  if (is_elf(bytes)) {
    // e_type and e_machine sit at the same offsets in both classes
    if (bytes.size() < EI_NIDENT + 4) return cut_off_elf();
    // The class, byte order and version bytes of e_ident must all match this build.
    if (static_cast<unsigned char>(bytes[EI_CLASS]) != kClass || static_cast<unsigned char>(bytes[EI_DATA]) != kData ||
        static_cast<unsigned char>(bytes[EI_VERSION]) != EV_CURRENT) {
      const unsigned char cls = static_cast<unsigned char>(bytes[EI_CLASS]);
      const std::string what = cls == ELFCLASS32 ? "a 32-bit ELF file" : cls == ELFCLASS64 ? "a 64-bit ELF file" : "an ELF file";
      return fail("The new program is " + what + " of another class or byte order, not " + this_machine());
    }
    if (bytes.size() < (kClass == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr))) return cut_off_elf();
    // Native-order reads are valid here because the byte order byte already matched kData.
    const auto type = read_native<std::uint16_t>(bytes, 16);
    const auto machine = read_native<std::uint16_t>(bytes, 18);
    if (machine != kMachineId) return fail("The new program is an ELF file for " + machine_name(machine) + ", not " + this_machine());
    if (type == ET_DYN)
      return kClass == ELFCLASS64 ? check_dyn_program<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(bytes)
                                  : check_dyn_program<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(bytes);
    // Any type other than EXEC or DYN is refused.
    if (type != ET_EXEC) return fail("The new program is an ELF file that is not an executable, not " + this_machine());
    return {};
  }
  if (is_mach_o(bytes)) return fail("The new program is a Mach-O file, not " + this_machine());
  return fail("The new program is neither " + this_machine() + " nor a script that starts with #!");
}
#endif

}  // namespace

Result<std::string> extract_executable(std::string_view bytes, const std::string& name) {
  // Only the gzip filter and the tar format are enabled; libarchive reads straight from bytes.
  std::unique_ptr<archive, ArchiveFree> a(archive_read_new());
  if (!a) return fail("The update archive could not be opened");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail("The update is not a .tar.gz archive: " + archive_error(a.get()));

  // named holds the last regular file whose base name equals name; only holds the last other
  // regular file; regular counts every regular file.
  std::optional<std::string> named, only;
  int regular = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return fail("The update archive is damaged: " + archive_error(a.get()));
    const char* path_c = archive_entry_pathname(entry);
    std::string path = path_c ? path_c : "";
    // An empty path, an absolute path or any ".." component rejects the whole archive.
    if (path.empty() || path.front() == '/' || has_dotdot(path)) return fail("The update archive holds an unsafe path: " + path);
    auto type = archive_entry_filetype(entry);
    if (type == AE_IFDIR) continue;
    // Symbolic links, hard links, devices and other kinds are refused; only directories are
    // skipped.
    if (type != AE_IFREG || archive_entry_hardlink(entry)) return fail("The update archive holds something other than files: " + path);
    if (archive_entry_size(entry) > kMaxExecutable) return fail("The update archive holds a file that is too large: " + path);
    std::string data;
    // The size was checked against the cap above; an unknown, negative size reserves nothing.
    data.reserve(static_cast<std::size_t>(std::max<std::int64_t>(archive_entry_size(entry), 0)));
    char buf[65536];
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), buf, sizeof buf);
      if (n < 0) return fail("The update archive is damaged: " + archive_error(a.get()));
      if (n == 0) break;
      data.append(buf, static_cast<std::size_t>(n));
      if (static_cast<std::int64_t>(data.size()) > kMaxExecutable) return fail("The update archive holds a file that is too large: " + path);
    }
    ++regular;
    // With name "foo", entries "app/foo" and "README" give foo's bytes. A single "bin/tool" is
    // returned on its own. Two files without a "foo" fail. Of several files named foo in different
    // folders, the last one wins.
    if (std::filesystem::path(path).filename() == name) named = std::move(data);
    else only = std::move(data);
  }
  if (named) return std::move(*named);
  if (regular == 1 && only) return std::move(*only);
  if (regular == 0) return fail("The update archive holds no program");
  return fail("The update archive holds several files and none is named " + name);
}

Result<void> check_runnable(std::string_view bytes) {
  // A file starting with #! passes without further checks.
  if (bytes.starts_with("#!")) return {};
  return check_native(bytes);
}

void remove_abandoned_updates(const std::filesystem::path& target) { whole_file::remove_stale_temporaries_of(target); }

Result<void> replace_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  struct stat st {};
  // The stat supplies the mode for the new file and fails when no program is installed at target.
  if (::stat(target.c_str(), &st) != 0) return fail(sys_error("Cannot read the installed program " + target.string()));
  // A bare file name refers to the current folder.
  const auto dir = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  const whole_file::Folder folder(dir);
  if (folder.fd() < 0) return fail(sys_error("Cannot write the update into " + dir.string()));
  const std::string name = target.filename().string();
  // Clears leftovers for this name in the folder before writing.
  whole_file::remove_stale_temporaries(folder.fd(), name);
  auto written = whole_file::write(folder.fd(), name, bytes, whole_file::mode_of(st), whole_file::Existing::replace);
  if (written) return {};
  const auto text = [&] {
    switch (written.error().step) {
      case whole_file::Step::create: return "Cannot write the update into " + dir.string();
      case whole_file::Step::owner: return std::string("Cannot set the owner of the new program");
      case whole_file::Step::mode: return std::string("Cannot set the mode of the new program");
      case whole_file::Step::write:
      case whole_file::Step::flush: return std::string("Cannot write the new program");
      // A failed rename falls through to the general "Cannot replace" text.
      case whole_file::Step::rename: break;
    }
    return std::string("Cannot replace the installed program");
  }();
  // The text ends with the system error text of the step that failed.
  return fail(text + ": " + std::strerror(written.error().error));
}

}  // namespace shell
