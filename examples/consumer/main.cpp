// Builds two tables with tabla, natjoin's table API, one row by row and one
// read from text, joins them and prints the result on standard output.
#include <natjoin/tabla.h>

#include <iostream>
#include <sstream>
#include <string>
#include <utility>

int main() {
  tabla emp("emp");
  emp.addattr("id", 0);  // width 0: type int; N: type char(N)
  emp.addattr("name", 10);
  emp.addattr("dept", 0);
  emp.addsor({"1", "Ann", "10"});
  emp.addsor({"2", "Bob", "20"});
  emp.addsor({"3", "Cid", "10"});
  emp.addsor({"4", "Dan", "30"});

  std::istringstream text("dept(dept int, title char(12))\n10,Sales\n20,Research\n");
  tabla dept;
  if (!(text >> dept)) {
    std::cerr << "consumer: the dept table could not be read\n";
    return 1;
  }

  emp.join(dept);
  std::cout << emp;
  for (const std::pair<std::string, int>& attr : emp.attributes())
    std::cout << attr.first << ':' << attr.second << ' ';
  std::cout << "rows: " << emp.getsor_num() << '\n';
  return std::cout ? 0 : 1;
}
