// SPDX-License-Identifier: BSD-3-Clause
// The disassembler: prints an opcode program one item a line with its
// operands, for tests, debugging and the command-line tools. It walks with
// the bounds-checked walker, so it is safe on damaged programs: a malformed
// item ends the listing with a "<bad item>" line.
//
// Line format: the item's offset in the program (right-aligned, 4 digits),
// the opcode name without its OPC_ prefix, then the operands:
//   characters   'a' for printable ASCII, else \x{hh} (the code point in UTF mode)
//   links        ->N forward or <-N back, N the target's program offset
//   counts       plain decimal numbers; groups #n; name references [index+count]
//   properties   prop(type,value)
//   bitmaps      the member code units as ranges, e.g. [0-9A-Za-z\x{e9}]
//   names        'name' for verbs, "string" for callout strings
#ifndef TAVIX_COMPILE_DISASM_H
#define TAVIX_COMPILE_DISASM_H

#include <cstddef>
#include <cstdint>

#include "compile/format.h"

namespace tavix {

// Receives the listing piece by piece.
struct DisasmSink {
  void (*write)(void *data, const char *text, size_t length);
  void *data;
};

// Lists `size` bytes of program (stopping after OPC_STOP or at a malformed
// item).
void disassemble_program(const uint8_t *program, size_t size, bool utf, DisasmSink sink);

// Lists a whole compiled pattern: a summary line of the header fields that
// drive matching, the name table, then the program.
void disassemble_code(const tavix_code *code, DisasmSink sink);

// Buffer form: writes at most buffer_size - 1 characters and a NUL (when
// buffer_size > 0) and returns the length of the complete listing.
size_t disassemble_code_to_buffer(const tavix_code *code, char *buffer, size_t buffer_size);

}  // namespace tavix

#endif  // TAVIX_COMPILE_DISASM_H
