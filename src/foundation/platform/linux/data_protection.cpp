/*
 * Finds the key that seals the application's data, or makes one, and hands it to the generic
 * protection class through a callback. An existing key file is asked first, then the Secret
 * Service, and a new file is the last resort. Both stores hold the key as lowercase hex, and both
 * go through the same decoder. A damaged key is reported and not replaced, because a new one could
 * not open values sealed before.
 */
#include "platform/linux/data_protection.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <libsecret/secret.h>

#include "core/encode.hpp"
#include "core/hash.hpp"
#include "core/log.hpp"

namespace ostl::platform::linux_ {

namespace {

// Static, because the returned pointer must outlive the call. The schema name and the purpose
// attribute are what a lookup matches on, so changing either would hide the stored key and lead to
// a new one.
const SecretSchema* key_schema() {
  static const SecretSchema schema = {
      "com.ostrolune.app.DataProtection",
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// Accepts exactly two lowercase digits per key byte, so a 32-byte key needs 64. The pair "a3"
// gives 10 * 16 + 3 = 163.
std::expected<std::string, std::string> key_from_hex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  // The exact length makes the read of hex[i + 1] below stay in range.
  if (hex.size() != 2 * core::seal::kKeyBytes) return std::unexpected("The protection key is damaged");
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected("The protection key is damaged");
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return bytes;
}

std::expected<std::string, std::string> read_key_file(const std::filesystem::path& file) {
  // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  // Larger than the 64 digits and a line ending; a longer file is cut here and then fails the
  // length check.
  std::string text(256, '\0');
  // Stays negative unless the file is a regular one owned by the effective user, so a failed check
  // and a failed read end in the same error.
  ssize_t n = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
    // Group and other permissions are taken away through the descriptor, so the change hits the
    // very file that was opened. If it fails, the key is still read.
    if ((st.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    n = ::read(fd, text.data(), text.size());
  }
  ::close(fd);
  if (n < 0) return std::unexpected("The protection key file can't be read");
  text.resize(static_cast<std::size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return key_from_hex(text);
}

std::expected<std::string, std::string> make_key_file(const std::filesystem::path& file) {
  (void)::mkdir(file.parent_path().c_str(), 0700);
  const std::string key = core::hash::random_bytes(core::seal::kKeyBytes);
  const std::string hex = core::encode::hex(key);
  // O_EXCL lets just one process create the file; one that comes later takes the key from that
  // file, so both seal with the same key.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return read_key_file(file);  // another process made it first
    return std::unexpected(std::string(std::strerror(errno)));
  }
  // The sync comes before the key is returned, since values sealed with a key lost in a crash
  // could not be opened again.
  const bool ok = ::write(fd, hex.data(), hex.size()) == static_cast<ssize_t>(hex.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // A partial file left behind would be found first on the next run and rejected as damaged.
  if (!ok) {
    ::unlink(file.c_str());
    return std::unexpected("The protection key file can't be written");
  }
  return key;
}

}  // namespace

std::expected<std::string, std::string> load_protection_key(const std::filesystem::path& app_data, bool use_secret_service) {
  const std::filesystem::path file = app_data / kKeyFileName;
  // A key file made while no Secret Service answered stays the key, so sealed values keep opening.
  if (::access(file.c_str(), F_OK) == 0) return read_key_file(file);
  std::string why = "not used";
  if (use_secret_service) {
    GError* error = nullptr;
    // A null result has two meanings: without an error no such key is stored, with one the service
    // could not be asked.
    gchar* found = secret_password_lookup_sync(key_schema(), nullptr, &error, "purpose", "share", nullptr);
    if (found) {
      std::string hex(found);
      secret_password_free(found);
      return key_from_hex(hex);
    }
    // A key is made only after a lookup that worked and found nothing. After an error the service
    // may still hold one, and a store with the same attributes would replace it.
    if (!error) {
      const std::string key = core::hash::random_bytes(core::seal::kKeyBytes);
      const std::string hex = core::encode::hex(key);
      // The error is still null here, as the call requires, so a failed store can report its own
      // reason below.
      if (secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Ostrolune data protection", hex.c_str(),
                                     nullptr, &error, "purpose", "share", nullptr))
        return key;
    }
    why = error && error->message ? error->message : "no answer";
    if (error) g_error_free(error);
  }
  (void)::mkdir(app_data.c_str(), 0700);
  // The folder is made just before because the log is written there too. The line gives the reason
  // and the file name, not the key.
  core::log_line_to(app_data, "Secret Service unavailable (" + why + "); the protection key is kept in " + kKeyFileName);
  return make_key_file(file);
}

std::unique_ptr<DataProtection> make_data_protection(std::filesystem::path app_data, bool use_secret_service) {
  // The callback owns its copy of the path, so it stays valid after this function returns.
  return std::make_unique<KeyedDataProtection>(
      [app_data = std::move(app_data), use_secret_service] { return load_protection_key(app_data, use_secret_service); });
}

}  // namespace ostl::platform::linux_
