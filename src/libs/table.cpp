/*
 * Cells are flattened to one line and measured in terminal columns as they are added, so render
 * only finds the widest cell of each column and writes each line padded to it. Body cells sit end
 * to end in one vector: row r, column c is at r times the column count plus c, and the titles fix
 * that count for every row. Alignment applies to titles and body alike.
 */
#include "libs/table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

#include "libs/errors.hpp"
#include "libs/text.hpp"

namespace norvane {
namespace {

// Length of the line break or tab at `at`, or 0 when there is none.
std::size_t breakLength(std::string_view text, std::size_t at) {
  std::string_view rest = text.substr(at);
  switch (rest.front()) {
    case '\r':
      // A "\r\n" pair is one break, so it becomes one space, not two.
      return rest.starts_with("\r\n") ? 2 : 1;
    case '\t':
    case '\n':
    case '\v':
    case '\f':
      return 1;
    case '\xC2':
      return rest.starts_with("\xC2\x85") ? 2 : 0;  // NEL
    case '\xE2':
      return rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9") ? 3 : 0;
    default:
      return 0;
  }
}

// A cell must stay on its line: each break becomes one space, in place, since it never grows.
void flattenBreaks(std::string& text) {
  std::size_t out = 0;
  // Each break shrinks to one byte, so out never passes in and the string can be rewritten in
  // place: "a\r\nb" becomes "a b".
  for (std::size_t in = 0; in < text.size();) {
    std::size_t length = breakLength(text, in);
    text[out++] = length == 0 ? text[in] : ' ';
    in += std::max<std::size_t>(length, 1);
  }
  text.resize(out);
}

std::string ruleLine(const std::vector<std::size_t>& widths) {
  std::string rule = "+";
  for (std::size_t width : widths) {
    // Two more dashes for the space on each side of the cell text.
    rule.append(width + 2, '-');
    rule += '+';
  }
  rule += '\n';
  return rule;
}

}  // namespace

Table::Table(std::vector<std::string> titles) : aligns_(titles.size(), Align::Left) {
  if (titles.empty()) throw Error("cannot make a table without columns");
  for (std::string& title : titles) {
    titles_.push_back(makeCell(std::move(title)));
    countExtraBytes(titles_.back());
  }
}

void Table::addRow(std::vector<std::string> cells) {
  if (cells.size() != titles_.size()) {
    throw Error(fmt::format("cannot add a row of {} cells to a table of {} columns", cells.size(),
                            titles_.size()));
  }
  for (std::string& text : cells) {
    body_.push_back(makeCell(std::move(text)));
    countExtraBytes(body_.back());
  }
}

void Table::setAlign(std::size_t column, Align align) {
  if (column >= aligns_.size()) {
    throw Error(
        fmt::format("cannot align column {} of a table of {} columns", column + 1, aligns_.size()));
  }
  aligns_[column] = align;
}

// One pass to measure the columns, one pass into text sized up front.
std::string Table::render() const {
  const std::vector<std::size_t> widths = columnWidths();
  const std::string rule = ruleLine(widths);
  // Rows plus the title line and three rules. With one-byte text every line has as many bytes as
  // the rule: a column of width w takes w+3 in both, plus two at the ends; extraBytes_ covers the
  // rest.
  const std::size_t lines = body_.size() / titles_.size() + 4;
  std::string out;
  out.reserve(rule.size() * lines + extraBytes_);
  out += rule;
  appendLine(out, titles_, widths);
  out += rule;
  const std::span<const Cell> body(body_);
  for (std::size_t at = 0; at < body.size(); at += titles_.size()) {
    appendLine(out, body.subspan(at, titles_.size()), widths);
  }
  out += rule;
  return out;
}

void Table::print(std::ostream& out) const { out << render(); }

Table::Cell Table::makeCell(std::string text) {
  flattenBreaks(text);
  std::size_t width = displayWidth(text);
  return Cell{std::move(text), width};
}

void Table::countExtraBytes(const Cell& cell) {
  // std::min keeps the difference from wrapping below zero when the width exceeds the byte count.
  extraBytes_ += cell.text.size() - std::min(cell.text.size(), cell.width);
}

std::vector<std::size_t> Table::columnWidths() const {
  std::vector<std::size_t> widths;
  for (const Cell& title : titles_) widths.push_back(title.width);
  for (std::size_t row = 0; row < body_.size(); row += widths.size()) {
    for (std::size_t column = 0; column < widths.size(); ++column) {
      widths[column] = std::max(widths[column], body_[row + column].width);
    }
  }
  return widths;
}

void Table::appendLine(std::string& out, std::span<const Cell> cells,
                       const std::vector<std::size_t>& widths) const {
  for (std::size_t column = 0; column < cells.size(); ++column) {
    const Cell& cell = cells[column];
    // Never negative, since each width is the widest cell of its column.
    const std::size_t padding = widths[column] - cell.width;
    out += "| ";
    if (aligns_[column] == Align::Right) out.append(padding, ' ');
    out += cell.text;
    if (aligns_[column] == Align::Left) out.append(padding, ' ');
    out += ' ';
  }
  out += "|\n";
}

}  // namespace norvane
