#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norvane {

/// The per-user `config.ini` in memory: sections of keys, read from and written to one file.
///
/// Section names match exactly, keys ignore case. Values are kept raw; "$$" and "${...}"
/// references in them are resolved only by getConfig.
class Config {
 public:
  /// The section whose keys every other section inherits for lookups.
  static constexpr std::string_view DEFAULT_SECTION = "DEFAULT";
  /// How deep references may lead to further references.
  static constexpr int MAX_REFERENCE_DEPTH = 10;

  /// Reads `<APP_HOME_DIR>/config.ini` at once.
  Config();
  /// Reads `path` at once; a missing file is an Error.
  explicit Config(std::string path);
  virtual ~Config() = default;
  Config(const Config&) = default;
  Config& operator=(const Config&) = default;
  Config(Config&&) = default;
  Config& operator=(Config&&) = default;

  Config& setConfigPath(std::string path);
  const std::string& getConfigPath() const { return path_; }

  /// Merges the file into the store: its sections and keys are added or replace those held.
  Config& readConfigFile();
  /// Replaces the file with the whole store, keeping it private to its owner.
  Config& writeConfigFile();

  /// The value with its references resolved.
  std::string getConfig(const std::string& section, const std::string& key) const;
  /// Stores `value` as typed: a "$" in it is escaped, so it never starts a reference.
  Config& setConfig(const std::string& section, const std::string& key, const std::string& value);
  /// True when the section exists; DEFAULT never counts.
  bool hasSection(const std::string& section) const;
  /// True when the section exists and holds the key, itself or through DEFAULT.
  bool hasKey(const std::string& section, const std::string& key) const;

 protected:
  /// The raw value of a lowercase key, from the section or DEFAULT; nullptr when there is none.
  const std::string* findRaw(const std::string& section, const std::string& key) const;

 private:
  class Parser;

  /// One section: keys in the order of their first insertion, with raw values.
  struct Section {
    std::string name;
    std::vector<std::pair<std::string, std::string>> entries;

    const std::string* find(const std::string& key) const;
    void set(const std::string& key, std::string value);
    void appendTo(std::string& text) const;
  };

  const Section* findSection(const std::string& name) const;
  Section& sectionFor(const std::string& name);
  void merge(std::vector<Section> read);
  std::string format() const;
  void resolve(std::string& out, const std::string& section, std::string_view raw, int depth,
               const std::string& reading) const;
  void resolveReference(std::string& out, const std::string& section, std::string_view name,
                        int depth, const std::string& reading) const;

  std::string path_;
  Section defaults_{std::string(DEFAULT_SECTION), {}};
  std::vector<Section> sections_;
};

}  // namespace norvane
