/*
 * Tests for the text table renderer. Column widths come from the widest cell or title. Rules of
 * `+` and `-` frame the title row and the body. Cells are left-aligned unless `setAlign`
 * right-aligns a column. Padding follows terminal display width, not bytes, and line breaks and
 * tabs inside cells become spaces. Misshapen rows and unknown columns raise errors. `render`
 * returns the same text that `print` writes to a stream.
 */
#include "libs/table.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "libs/errors.hpp"
#include "support/error_of.hpp"

namespace norvane {
namespace {

TEST(TableTest, DrawsTitlesAndRowsLeftAligned) {
  // Each column is as wide as its longest entry plus one space on each side. For example, "Country
  // Code" has 12 characters, so its rule has 14 dashes.
  Table table({"No.", "Country Name", "Country Code"});
  table.addRow({"1", "Germany", "DE"});
  table.addRow({"2", "Netherlands", "NL"});
  const std::string expected =
      "+-----+--------------+--------------+\n"
      "| No. | Country Name | Country Code |\n"
      "+-----+--------------+--------------+\n"
      "| 1   | Germany      | DE           |\n"
      "| 2   | Netherlands  | NL           |\n"
      "+-----+--------------+--------------+\n";
  EXPECT_EQ(table.render(), expected);
  std::ostringstream out;
  table.print(out);
  EXPECT_EQ(out.str(), expected);
}

TEST(TableTest, RightAlignedColumnsTakeTheirTitleAlong) {
  Table table({"No.", "City", "Load"});
  // Column indexes start at 0. Right alignment also moves the title: "Load" is padded on the left
  // to the width of "1000%".
  table.setAlign(0, Align::Right);
  table.setAlign(2, Align::Right);
  table.addRow({"9", "Oslo", "7%"});
  table.addRow({"10", "Amsterdam", "1000%"});
  EXPECT_EQ(table.render(),
            "+-----+-----------+-------+\n"
            "| No. | City      |  Load |\n"
            "+-----+-----------+-------+\n"
            "|   9 | Oslo      |    7% |\n"
            "|  10 | Amsterdam | 1000% |\n"
            "+-----+-----------+-------+\n");
}

// Width is counted in terminal columns. München is 7 columns although it has 8 bytes. The
// decomposed Sa plus combining tilde lines up with precomposed São. 東京 counts 4 columns, so it
// gets 5 spaces of padding to reach the 9 columns of "São Paulo".
TEST(TableTest, LinesUpByDisplayWidth) {
  Table table({"No.", "City", "Instance", "Load"});
  table.setAlign(0, Align::Right);
  table.setAlign(3, Align::Right);
  table.addRow({"1", "M\u00fcnchen", "de201", "12%"});
  table.addRow({"2", "S\u00e3o Paulo", "br301", "102%"});
  table.addRow({"3", "Sa\u0303o Paulo", "br302", "5%"});
  table.addRow({"4", "\u6771\u4eac", "jp101", "40%"});
  EXPECT_EQ(table.render(),
            "+-----+-----------+----------+------+\n"
            "| No. | City      | Instance | Load |\n"
            "+-----+-----------+----------+------+\n"
            "|   1 | M\u00fcnchen   | de201    |  12% |\n"
            "|   2 | S\u00e3o Paulo | br301    | 102% |\n"
            "|   3 | Sa\u0303o Paulo | br302    |   5% |\n"
            "|   4 | \u6771\u4eac      | jp101    |  40% |\n"
            "+-----+-----------+----------+------+\n");
}

// With no rows, the closing rule follows the rule under the titles directly.
TEST(TableTest, WithoutRowsShowsTheTitlesBetweenRules) {
  Table table({"No.", "Service", "Country Code"});
  EXPECT_EQ(table.render(),
            "+-----+---------+--------------+\n"
            "| No. | Service | Country Code |\n"
            "+-----+---------+--------------+\n"
            "+-----+---------+--------------+\n");
}

// \n, \r\n, \r, \t and U+2028 each become one space. A \r\n pair gives a single space, not two,
// and titles are flattened the same way.
TEST(TableTest, LineBreaksAndTabsInACellBecomeSpaces) {
  Table table({"Name\nFull", "Note"});
  table.addRow({"two\nlines", "a\r\nb\rc\td\u2028e"});
  EXPECT_EQ(table.render(),
            "+-----------+-----------+\n"
            "| Name Full | Note      |\n"
            "+-----------+-----------+\n"
            "| two lines | a b c d e |\n"
            "+-----------+-----------+\n");
}

TEST(TableTest, RefusesMisshapenRowsAndUnknownColumns) {
  Table table({"No.", "City"});
  EXPECT_EQ(errorOf([&] { table.addRow({"1"}); }),
            "cannot add a row of 1 cells to a table of 2 columns");
  const std::vector<std::string> tooLong = {"1", "Oslo", "extra"};
  EXPECT_EQ(errorOf([&] { table.addRow(tooLong); }),
            "cannot add a row of 3 cells to a table of 2 columns");
  // The message counts columns from 1, so index 2 is reported as column 3.
  EXPECT_EQ(errorOf([&] { table.setAlign(2, Align::Right); }),
            "cannot align column 3 of a table of 2 columns");
  EXPECT_EQ(errorOf([] { Table({}); }), "cannot make a table without columns");
  // The failed `addRow` calls added nothing, so the table still has no rows.
  EXPECT_EQ(table.render(),
            "+-----+------+\n"
            "| No. | City |\n"
            "+-----+------+\n"
            "+-----+------+\n");
}

}  // namespace
}  // namespace norvane
