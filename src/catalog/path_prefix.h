// SQL tests for "this path column lies below a folder" that compare bytes exactly: letter case counts
// and "%", "_" and "\" are ordinary characters, which LIKE cannot promise. Everything below "/x" sorts
// from "/x/" up to but excluding "/x0" ('0' follows '/'), so the test is a range an index can use.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

// "(column >= ?n || '/' AND column < ?n || '0')": the column lies strictly below the folder bound to ?n.
inline std::string sql_path_below(std::string_view column, int n) {
  std::string c(column), p = "?" + std::to_string(n);
  return "(" + c + " >= " + p + " || '/' AND " + c + " < " + p + " || '0')";
}

// The column is the folder bound to ?n, or lies below it.
inline std::string sql_path_at_or_below(std::string_view column, int n) {
  return "(" + std::string(column) + " = ?" + std::to_string(n) + " OR " + sql_path_below(column, n) + ")";
}

}  // namespace lumora
