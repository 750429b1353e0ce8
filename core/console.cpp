/*
 * Turns the end of console input into an EndOfInput exception; an empty line still counts as an
 * answer.
 */
#include "core/console.h"

namespace tarvelo {

std::string requireLine(Console& console, std::string_view prompt) {
  auto line = console.readLine(prompt);
  if (!line) throw EndOfInput();
  return *line;
}

std::string requireSecret(Console& console, std::string_view prompt) {
  auto line = console.readSecret(prompt);
  if (!line) throw EndOfInput();
  return *line;
}

}  // namespace tarvelo
