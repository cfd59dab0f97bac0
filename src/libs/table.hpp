#pragma once

#include <cstddef>
#include <ostream>
#include <span>
#include <string>
#include <vector>

namespace norvane {

/// Where a cell's text sits in its column.
enum class Align { Left, Right };

/// A plain-text table with bordered columns, lined up by terminal width.
class Table {
 public:
  /// Throws Error when there are no titles.
  explicit Table(std::vector<std::string> titles);

  /// Appends a row; throws Error unless it has one cell per column. Line breaks and tabs in a
  /// cell become one space each.
  void addRow(std::vector<std::string> cells);
  /// Throws Error when the column does not exist. Columns start left-aligned; the title follows
  /// its column.
  void setAlign(std::size_t column, Align align);

  std::string render() const;
  void print(std::ostream& out) const;

 private:
  struct Cell {
    std::string text;
    std::size_t width = 0;
  };

  static Cell makeCell(std::string text);
  void countExtraBytes(const Cell& cell);
  std::vector<std::size_t> columnWidths() const;
  void appendLine(std::string& out, std::span<const Cell> cells,
                  const std::vector<std::size_t>& widths) const;

  std::vector<Cell> titles_;
  std::vector<Align> aligns_;
  // All body rows end to end, one cell per column.
  std::vector<Cell> body_;
  // Bytes that the cells' text takes beyond its columns, to size the rendered text up front.
  std::size_t extraBytes_ = 0;
};

}  // namespace norvane
