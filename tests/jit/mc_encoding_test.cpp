// SPDX-License-Identifier: BSD-3-Clause
// Encodings of the emitter, checked against an independent decoder: the
// emitted bytes are disassembled with binutils' objdump (in i386 or x86-64
// mode) and compared with the instructions expected. One table holds what
// each backend must produce; a build checks its own backend. Only bytes are
// inspected, so this runs in every build; skipped when objdump is not
// installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "jit/exec_alloc.h"
#include "jit/mc.h"

namespace tavix {
namespace {

bool have_objdump() {
  // The shell returns a non-zero status when it cannot find the program, so one harmless run
  // answers the question; the redirection keeps its output out of the test log.
  return std::system("objdump --version >/dev/null 2>&1") == 0;
}

// Instruction texts (Intel syntax, single spaces) of a byte string.
std::vector<std::string> disassemble(const uint8_t *code, size_t size) {
  char path[] = "/tmp/tavix_mc_XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) return {};
  EXPECT_EQ(write(fd, code, size), static_cast<ssize_t>(size));
  close(fd);
  std::string cmd = std::string(MC_WORD_SIZE == 8 ? "objdump -D -b binary -m i386:x86-64 -M intel "
                                                  : "objdump -D -b binary -m i386 -M intel ") +
                    path;
  FILE *p = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  char line[512];
  bool started = false;
  while (p != nullptr && fgets(line, sizeof line, p) != nullptr) {
    std::string s(line);
    if (s.find("<.data>:") != std::string::npos) {
      started = true;
      continue;
    }
    if (!started) continue;
    // "   0:\t89 c2   \tmov    edx,eax"
    size_t t1 = s.find('\t');
    if (t1 == std::string::npos) continue;
    size_t t2 = s.find('\t', t1 + 1);
    if (t2 == std::string::npos) continue;  // continuation line of long bytes
    std::string text;
    for (char ch : s.substr(t2 + 1)) {
      if (ch == '\n') break;
      if (ch == ' ' && (text.empty() || text.back() == ' ')) continue;
      text += ch;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out.push_back(text);
  }
  if (p != nullptr) pclose(p);
  unlink(path);
  return out;
}

// What one backend must produce: instruction texts and, when not 0, the
// code size in bytes.
struct Expected {
  std::vector<std::string> text;
  size_t size = 0;
};

struct Case {
  const char *name;
  std::function<void(mc_context *)> build;
  Expected x86_32, x86_64;
  bool no_cmov = false;
};

// 0x90 is the one-byte nop, so n is an exact distance in bytes and also the number of "nop" lines
// in the disassembly.
void nop_bytes(mc_context *ctx, size_t n) {
  std::vector<uint8_t> nops(n, 0x90);
  mc_raw(ctx, nops.data(), n);
}

// The expected texts rely on these homes: T0, T1, T2 are eax, edx, ecx; P0, P1, P2 are esi, edi,
// ebp; T3, T4, P4, P3 are the frame slots esp+0x8, +0xc, +0x18 and +0x1c. Locals start at
// esp+0x20, ebx is scratch, and esp+0x10 keeps a borrowed register.
const mc_operand T0 = mc_r(MC_T0), T1 = mc_r(MC_T1), T2 = mc_r(MC_T2), T3 = mc_r(MC_T3),
                 T4 = mc_r(MC_T4), P0 = mc_r(MC_P0), P1 = mc_r(MC_P1), P2 = mc_r(MC_P2),
                 P3 = mc_r(MC_P3), P4 = mc_r(MC_P4);

std::vector<Case> cases() {
  std::vector<Case> v;
  // Each row: the operations, then what the x86-32 and the x86-64 backend
  // must produce for them.
  auto add = [&v](const char *name, std::function<void(mc_context *)> b, Expected e32, Expected e64,
                  bool no_cmov = false) {
    v.push_back(Case{name, std::move(b), std::move(e32), std::move(e64), no_cmov});
  };
  // moves between homes and frame slots
  add("mov reg reg", [](mc_context *c) { mc_move(c, MC_WORD, T1, T0); }, {{"mov edx,eax"}, 0},
      {{"mov rdx,rax"}, 0});
  add("mov imm", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_imm(5)); }, {{"mov eax,0x5"}, 0},
      {{"mov eax,0x5"}, 0});
  add("mov slot imm", [](mc_context *c) { mc_move(c, MC_WORD, T3, mc_imm(7)); },
      {{"mov DWORD PTR [esp+0x8],0x7"}, 0}, {{"mov r8d,0x7"}, 0});
  add("mov P4 slot", [](mc_context *c) { mc_move(c, MC_WORD, P4, T0); },
      {{"mov DWORD PTR [esp+0x18],eax"}, 0}, {{"mov r13,rax"}, 0});
  add("mov from P3 slot", [](mc_context *c) { mc_move(c, MC_WORD, T0, P3); },
      {{"mov eax,DWORD PTR [esp+0x1c]"}, 0}, {{"mov rax,r12"}, 0});
  add("mov slot to slot", [](mc_context *c) { mc_move(c, MC_WORD, T3, T4); },
      {{"mov ebx,DWORD PTR [esp+0xc]", "mov DWORD PTR [esp+0x8],ebx"}, 0}, {{"mov r8,r9"}, 0});
  add("mov local", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_FP, 0)); },
      {{"mov eax,DWORD PTR [esp+0x20]"}, 0}, {{"mov rax,QWORD PTR [rsp+0x20]"}, 0});
  add("mov [ebp] takes disp8", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P2, 0)); },
      {{"mov eax,DWORD PTR [ebp+0x0]"}, 3}, {{"mov rax,QWORD PTR [r15]"}, 3});
  add("disp 127 short", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P0, 127)); },
      {{"mov eax,DWORD PTR [esi+0x7f]"}, 3}, {{"mov rax,QWORD PTR [rbx+0x7f]"}, 4});
  add("disp 128 long", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P0, 128)); },
      {{"mov eax,DWORD PTR [esi+0x80]"}, 6}, {{"mov rax,QWORD PTR [rbx+0x80]"}, 7});
  add("disp -128 short", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P0, -128)); },
      {{"mov eax,DWORD PTR [esi-0x80]"}, 3}, {{"mov rax,QWORD PTR [rbx-0x80]"}, 4});
  add("disp -129 long", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P0, -129)); },
      {{"mov eax,DWORD PTR [esi-0x81]"}, 6}, {{"mov rax,QWORD PTR [rbx-0x81]"}, 7});
  add("scaled index", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem_index(MC_P0, MC_P1, 2)); },
      {{"mov eax,DWORD PTR [esi+edi*4]"}, 0}, {{"mov rax,QWORD PTR [rbx+r14*4]"}, 0});
  add("scaled index with slot base",
      [](mc_context *c) { mc_move(c, MC_WORD, T1, mc_mem_index(MC_P4, MC_T0, 3)); },
      {{"mov ebx,DWORD PTR [esp+0x18]", "mov edx,DWORD PTR [ebx+eax*8]"}, 0},
      {{"mov rdx,QWORD PTR [r13+rax*8+0x0]"}, 0});
  add("slot base", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P4, 8)); },
      {{"mov ebx,DWORD PTR [esp+0x18]", "mov eax,DWORD PTR [ebx+0x8]"}, 0},
      {{"mov rax,QWORD PTR [r13+0x8]"}, 0});
  add("memory to memory through a borrowed register",
      [](mc_context *c) { mc_move(c, MC_WORD, mc_mem(MC_P4, 4), mc_mem(MC_FP, 8)); },
      {{"mov ebx,DWORD PTR [esp+0x28]", "mov DWORD PTR [esp+0x10],edi",
        "mov edi,DWORD PTR [esp+0x18]", "mov DWORD PTR [edi+0x4],ebx",
        "mov edi,DWORD PTR [esp+0x10]"},
       0},
      {{"mov r11,QWORD PTR [rsp+0x28]", "mov QWORD PTR [r13+0x4],r11"}, 0});
  add("absolute",
      [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_abs(reinterpret_cast<void *>(0x1000))); },
      {{"mov eax,DWORD PTR ds:0x1000"}, 0}, {{"mov rax,QWORD PTR ds:0x1000"}, 0});
  // narrow moves
  add("byte load into edi", [](mc_context *c) { mc_move(c, MC_U8, P1, mc_mem(MC_P0, 1)); },
      {{"movzx edi,BYTE PTR [esi+0x1]"}, 0}, {{"movzx r14d,BYTE PTR [rbx+0x1]"}, 0});
  add("byte from esi", [](mc_context *c) { mc_move(c, MC_U8, T0, P0); },
      {{"mov eax,esi", "and eax,0xff"}, 0}, {{"movzx eax,bl"}, 0});
  add("byte from edx", [](mc_context *c) { mc_move(c, MC_U8, T0, T1); }, {{"movzx eax,dl"}, 0},
      {{"movzx eax,dl"}, 0});
  add("byte store from esi", [](mc_context *c) { mc_move(c, MC_U8, mc_mem(MC_FP, 0), P0); },
      {{"mov ebx,esi", "mov BYTE PTR [esp+0x20],bl"}, 0}, {{"mov BYTE PTR [rsp+0x20],bl"}, 0});
  add("byte store from ecx", [](mc_context *c) { mc_move(c, MC_U8, mc_mem(MC_P0, 0), T2); },
      {{"mov BYTE PTR [esi],cl"}, 0}, {{"mov BYTE PTR [rbx],cl"}, 0});
  add("16-bit store from edi", [](mc_context *c) { mc_move(c, MC_U16, mc_mem(MC_FP, 0), P1); },
      {{"mov WORD PTR [esp+0x20],di"}, 0}, {{"mov WORD PTR [rsp+0x20],r14w"}, 0});
  add("16-bit load", [](mc_context *c) { mc_move(c, MC_U16, T0, mc_mem(MC_P0, 0)); },
      {{"movzx eax,WORD PTR [esi]"}, 0}, {{"movzx eax,WORD PTR [rbx]"}, 0});
  add("byte store imm", [](mc_context *c) { mc_move(c, MC_U8, mc_mem(MC_P0, 0), mc_imm(0x41)); },
      {{"mov BYTE PTR [esi],0x41"}, 0}, {{"mov BYTE PTR [rbx],0x41"}, 0});
  add("byte load into a slot", [](mc_context *c) { mc_move(c, MC_U8, T3, mc_mem(MC_P0, 2)); },
      {{"movzx ebx,BYTE PTR [esi+0x2]", "mov DWORD PTR [esp+0x8],ebx"}, 0},
      {{"movzx r8d,BYTE PTR [rbx+0x2]"}, 0});
  // arithmetic
  add("add in place", [](mc_context *c) { mc_binary(c, MC_ADD, T0, T0, mc_imm(1)); },
      {{"add eax,0x1"}, 3}, {{"add rax,0x1"}, 4});
  add("add accumulator form", [](mc_context *c) { mc_binary(c, MC_ADD, T0, T0, mc_imm(1000)); },
      {{"add eax,0x3e8"}, 5}, {{"add rax,0x3e8"}, 6});
  add("add imm32", [](mc_context *c) { mc_binary(c, MC_ADD, T1, T1, mc_imm(1000)); },
      {{"add edx,0x3e8"}, 6}, {{"add rdx,0x3e8"}, 7});
  add("add imm 127/128 boundary",
      [](mc_context *c) {
        mc_binary(c, MC_OR, T1, T1, mc_imm(127));
        mc_binary(c, MC_OR, T1, T1, mc_imm(128));
        mc_binary(c, MC_OR, T1, T1, mc_imm(-128));
        mc_binary(c, MC_OR, T1, T1, mc_imm(-129));
      },
      {{"or edx,0x7f", "or edx,0x80", "or edx,0xffffff80", "or edx,0xffffff7f"}, 3 + 6 + 3 + 6},
      {{"or rdx,0x7f", "or rdx,0x80", "or rdx,0xffffffffffffff80", "or rdx,0xffffffffffffff7f"},
       22});
  add("add three registers is lea", [](mc_context *c) { mc_binary(c, MC_ADD, T0, T1, T2); },
      {{"lea eax,[edx+ecx*1]"}, 0}, {{"lea rax,[rdx+rcx*1]"}, 0});
  add("add imm is lea", [](mc_context *c) { mc_binary(c, MC_ADD, T0, T1, mc_imm(8)); },
      {{"lea eax,[edx+0x8]"}, 0}, {{"lea rax,[rdx+0x8]"}, 0});
  add("sub imm is lea", [](mc_context *c) { mc_binary(c, MC_SUB, T0, T1, mc_imm(8)); },
      {{"lea eax,[edx-0x8]"}, 0}, {{"lea rax,[rdx-0x8]"}, 0});
  add("lea into a slot", [](mc_context *c) { mc_binary(c, MC_ADD, T3, P0, mc_imm(1)); },
      {{"lea ebx,[esi+0x1]", "mov DWORD PTR [esp+0x8],ebx"}, 0}, {{"lea r8,[rbx+0x1]"}, 0});
  add("add with flags is no lea",
      [](mc_context *c) { mc_binary(c, MC_ADD | MC_SET_Z, T0, T1, T2); },
      {{"mov eax,edx", "add eax,ecx"}, 0}, {{"mov rax,rdx", "add rax,rcx"}, 0});
  add("negate", [](mc_context *c) { mc_binary(c, MC_SUB, T0, mc_imm(0), T1); },
      {{"mov eax,edx", "neg eax"}, 0}, {{"mov rax,rdx", "neg rax"}, 0});
  add("reverse subtract", [](mc_context *c) { mc_binary(c, MC_SUB, T1, T0, T1); },
      {{"sub edx,eax", "neg edx"}, 0}, {{"sub rdx,rax", "neg rdx"}, 0});
  add("not", [](mc_context *c) { mc_binary(c, MC_XOR, T0, T0, mc_imm(-1)); }, {{"not eax"}, 0},
      {{"not rax"}, 0});
  add("slot arithmetic", [](mc_context *c) { mc_binary(c, MC_AND, P3, P3, T4); },
      {{"mov ebx,DWORD PTR [esp+0xc]", "and DWORD PTR [esp+0x1c],ebx"}, 0}, {{"and r12,r9"}, 0});
  add("add from memory", [](mc_context *c) { mc_binary(c, MC_ADD, T0, T0, mc_mem(MC_P0, 4)); },
      {{"add eax,DWORD PTR [esi+0x4]"}, 0}, {{"add rax,QWORD PTR [rbx+0x4]"}, 0});
  // shifts
  add("shift by 1", [](mc_context *c) { mc_binary(c, MC_SHL, T0, T0, mc_imm(1)); },
      {{"shl eax,1"}, 0}, {{"shl rax,1"}, 0});
  add("shift by imm", [](mc_context *c) { mc_binary(c, MC_LSHR, T0, T0, mc_imm(37)); },
      {{"shr eax,0x5"}, 0}, {{"shr rax,0x25"}, 0});
  add("shift by cl", [](mc_context *c) { mc_binary(c, MC_LSHR, T0, T0, T2); }, {{"shr eax,cl"}, 0},
      {{"shr rax,cl"}, 0});
  add("shift by edx saves ecx", [](mc_context *c) { mc_binary(c, MC_SHL, T0, T0, T1); },
      {{"mov ebx,eax", "mov DWORD PTR [esp+0x10],ecx", "mov ecx,edx", "shl ebx,cl",
        "mov ecx,DWORD PTR [esp+0x10]", "mov eax,ebx"},
       0},
      {{"mov r11,rax", "mov r10,rcx", "mov ecx,edx", "shl r11,cl", "mov rcx,r10", "mov rax,r11"},
       0});
  // flags only
  add("compare", [](mc_context *c) { mc_binary_flags(c, MC_SUB, T0, mc_imm(10)); },
      {{"cmp eax,0xa"}, 0}, {{"cmp rax,0xa"}, 0});
  add("compare memory", [](mc_context *c) { mc_binary_flags(c, MC_SUB, mc_mem(MC_P0, 0), T1); },
      {{"cmp DWORD PTR [esi],edx"}, 0}, {{"cmp QWORD PTR [rbx],rdx"}, 0});
  add("test", [](mc_context *c) { mc_binary_flags(c, MC_AND, T1, mc_imm(0x80)); },
      {{"test edx,0x80"}, 6}, {{"test rdx,0x80"}, 7});
  add("test eax short form", [](mc_context *c) { mc_binary_flags(c, MC_AND, T0, mc_imm(1)); },
      {{"test eax,0x1"}, 5}, {{"test rax,0x1"}, 6});
  add("test registers", [](mc_context *c) { mc_binary(c, MC_AND, mc_none(), T0, T1); },
      {{"test eax,edx"}, 0}, {{"test rax,rdx"}, 0});
  // set from flags, select
  add("sete", [](mc_context *c) { mc_set_from_flags(c, MC_FLAG_MOV, T0, MC_EQUAL); },
      {{"sete al", "movzx eax,al"}, 0}, {{"sete al", "movzx eax,al"}, 0});
  add("setb into esi", [](mc_context *c) { mc_set_from_flags(c, MC_FLAG_MOV, P0, MC_LESS); },
      {{"setb bl", "movzx ebx,bl", "mov esi,ebx"}, 0}, {{"setb bl", "movzx ebx,bl"}, 0});
  add("or flag", [](mc_context *c) { mc_set_from_flags(c, MC_FLAG_OR, T1, MC_GREATER); },
      {{"seta bl", "movzx ebx,bl", "or edx,ebx"}, 0},
      {{"seta r11b", "movzx r11d,r11b", "or rdx,r11"}, 0});
  add("and flag into slot",
      [](mc_context *c) { mc_set_from_flags(c, MC_FLAG_AND, T3, MC_SIG_LESS_EQUAL); },
      {{"setle bl", "movzx ebx,bl", "and DWORD PTR [esp+0x8],ebx"}, 0},
      {{"setle r11b", "movzx r11d,r11b", "and r8,r11"}, 0});
  add("cmov", [](mc_context *c) { mc_select(c, MC_EQUAL, MC_T0, T1, T2); },
      {{"mov eax,ecx", "cmove eax,edx"}, 0}, {{"mov rax,rcx", "cmove rax,rdx"}, 0});
  add("cmov into second source", [](mc_context *c) { mc_select(c, MC_SIG_LESS, MC_T0, T1, T0); },
      {{"cmovl eax,edx"}, 0}, {{"cmovl rax,rdx"}, 0});
  add(
      "select without cmov", [](mc_context *c) { mc_select(c, MC_EQUAL, MC_T0, T1, T2); },
      {{"mov eax,ecx", "jne 0x6", "mov eax,edx"}, 0},
      {{"mov rax,rcx", "jne 0x8", "mov rax,rdx"}, 0}, true);
  // frame and locals
  add("local address", [](mc_context *c) { mc_local_address(c, T0, 8); },
      {{"lea eax,[esp+0x28]"}, 0}, {{"lea rax,[rsp+0x28]"}, 0});
  add("entry and return",
      [](mc_context *c) {
        mc_enter(c, 5, 5, 1, 0);
        mc_return(c, T1);
      },
      {{"push ebx", "push ebp", "push edi", "push esi", "mov esi,DWORD PTR [esp+0x14]",
        "sub esp,0x2c", "mov eax,edx", "add esp,0x2c", "pop esi", "pop edi", "pop ebp", "pop ebx",
        "ret"},
       0},
      {{"push rbx", "push r12", "push r13", "push r14", "push r15", "sub rsp,0x20", "mov rbx,rdi",
        "mov rax,rdx", "add rsp,0x20", "pop r15", "pop r14", "pop r13", "pop r12", "pop rbx",
        "ret"},
       0});
  add("entry with three arguments", [](mc_context *c) { mc_enter(c, 5, 5, 3, 12); },
      {{"push ebx", "push ebp", "push edi", "push esi", "mov esi,DWORD PTR [esp+0x14]",
        "mov edi,DWORD PTR [esp+0x18]", "mov ebp,DWORD PTR [esp+0x1c]", "sub esp,0x2c"},
       0},
      {{"push rbx", "push r12", "push r13", "push r14", "push r15", "sub rsp,0x30", "mov rbx,rdi",
        "mov r14,rsi", "mov r15,rdx"},
       0});
  add("frame of 5000 probes one page", [](mc_context *c) { mc_enter(c, 5, 5, 0, 5000); },
      {{"push ebx", "push ebp", "push edi", "push esi", "or DWORD PTR [esp-0x1000],0x0",
        "or DWORD PTR [esp-0x13ac],0x0", "sub esp,0x13ac"},
       0},
      {{"push rbx", "push r12", "push r13", "push r14", "push r15", "or DWORD PTR [rsp-0x1000],0x0",
        "or DWORD PTR [rsp-0x13b0],0x0", "sub rsp,0x13b0"},
       0});
  add("frame of 20000 probes in a loop", [](mc_context *c) { mc_enter(c, 5, 5, 0, 20000); },
      {{"push ebx", "push ebp", "push edi", "push esi", "mov ecx,0x4",
        "or DWORD PTR [esp-0x1000],0x0", "sub esp,0x1000", "dec ecx", "jne 0x9",
        "or DWORD PTR [esp-0xe4c],0x0", "sub esp,0xe4c"},
       0},
      {{"push rbx", "push r12", "push r13", "push r14", "push r15", "mov r11,rsp", "mov r10d,0x4",
        "sub r11,0x1000", "or DWORD PTR [r11],0x0", "dec r10d", "jne 0x12",
        "or DWORD PTR [rsp-0x4e40],0x0", "sub rsp,0x4e40"},
       0});
  add("local routine through a slot",
      [](mc_context *c) {
        mc_local_enter(c, T4);
        mc_local_return(c, T4);
      },
      {{"pop DWORD PTR [esp+0xc]", "push DWORD PTR [esp+0xc]", "ret"}, 0},
      {{"pop r9", "push r9", "ret"}, 0});
  add("local routine through a register",
      [](mc_context *c) {
        mc_local_enter(c, T2);
        mc_local_return(c, T2);
      },
      {{"pop ecx", "push ecx", "ret"}, 0}, {{"pop rcx", "push rcx", "ret"}, 0});
  add("indirect",
      [](mc_context *c) {
        mc_indirect(c, MC_JUMP, T0);
        mc_indirect(c, MC_CALL, mc_mem(MC_FP, 0));
        mc_indirect(c, MC_JUMP, P3);
      },
      {{"jmp eax", "call DWORD PTR [esp+0x20]", "jmp DWORD PTR [esp+0x1c]"}, 0},
      {{"jmp rax", "call QWORD PTR [rsp+0x20]", "jmp r12"}, 0});
  // jumps
  // jump targets print the same on both: the code starts at 0
  const std::vector<std::string> backward = [] {
    std::vector<std::string> e = {"nop", "jne 0x0", "jmp 0x0"};
    for (int i = 0; i < 130; ++i) e.push_back("nop");
    e.push_back("jg 0x0");
    e.push_back("jmp 0x0");
    return e;
  }();
  add("backward short and near",
      [](mc_context *c) {
        mc_label_rec *l = mc_label(c);
        nop_bytes(c, 1);
        mc_bind(mc_jump(c, MC_NOT_EQUAL), l);
        mc_bind(mc_jump(c, MC_JUMP), l);
        nop_bytes(c, 130);
        mc_bind(mc_jump(c, MC_SIG_GREATER), l);
        mc_bind(mc_jump(c, MC_JUMP), l);
      },
      {backward, 1 + 2 + 2 + 130 + 6 + 5}, {backward, 1 + 2 + 2 + 130 + 6 + 5});
  add("compare and jump mirrors an immediate first operand",
      [](mc_context *c) {
        mc_jump_rec *j = mc_compare_jump(c, MC_LESS, mc_imm(5), T0);
        mc_bind(j, mc_label(c));
      },
      {{"cmp eax,0x5", "ja 0x5"}, 0}, {{"cmp rax,0x5", "ja 0x6"}, 0});
  add("forward call",
      [](mc_context *c) {
        mc_jump_rec *j = mc_jump(c, MC_CALL);
        mc_bind(j, mc_label(c));
      },
      {{"call 0x5"}, 0}, {{"call 0x5"}, 0});
  // vectors and bit scans
  add("aligned vector load", [](mc_context *c) { mc_vload(c, MC_V1, mc_mem(MC_P0, 16), true); },
      {{"movdqa xmm1,XMMWORD PTR [esi+0x10]"}, 0}, {{"movdqa xmm1,XMMWORD PTR [rbx+0x10]"}, 0});
  add("unaligned vector load",
      [](mc_context *c) { mc_vload(c, MC_V0, mc_mem_index(MC_P0, MC_T1, 0), false); },
      {{"movdqu xmm0,XMMWORD PTR [esi+edx*1]"}, 0}, {{"movdqu xmm0,XMMWORD PTR [rbx+rdx*1]"}, 0});
  add("splat a byte", [](mc_context *c) { mc_vsplat_u8(c, MC_V2, T1); },
      {{"movd xmm2,edx", "punpcklbw xmm2,xmm2", "punpcklwd xmm2,xmm2", "pshufd xmm2,xmm2,0x0"}, 0},
      {{"movd xmm2,edx", "punpcklbw xmm2,xmm2", "punpcklwd xmm2,xmm2", "pshufd xmm2,xmm2,0x0"}, 0});
  add("and-not into its second source",
      [](mc_context *c) { mc_vbinary(c, MC_VANDNOT, MC_V1, MC_V0, MC_V1); },
      {{"movdqa xmm4,xmm0", "pandn xmm4,xmm1", "movdqa xmm1,xmm4"}, 0},
      {{"movdqa xmm4,xmm0", "pandn xmm4,xmm1", "movdqa xmm1,xmm4"}, 0});
  add("commutative lane operation into its second source",
      [](mc_context *c) { mc_vbinary(c, MC_VMIN_U8, MC_V3, MC_V2, MC_V3); },
      {{"pminub xmm3,xmm2"}, 0}, {{"pminub xmm3,xmm2"}, 0});
  add("move mask into a slot", [](mc_context *c) { mc_vmove_mask(c, T3, MC_V2); },
      {{"pmovmskb ebx,xmm2", "mov DWORD PTR [esp+0x8],ebx"}, 0}, {{"pmovmskb r8d,xmm2"}, 0});
  add("bit scan from memory",
      [](mc_context *c) { mc_bit_scan_forward(c, 0, T0, mc_mem(MC_P0, 0)); },
      {{"bsf eax,DWORD PTR [esi]"}, 0}, {{"bsf rax,QWORD PTR [rbx]"}, 0});
  // the limits of the x86-64 forms: REX for extended registers, 64-bit
  // immediates and displacements, 32-bit operations (rows without an x86-32
  // text apply to x86-64 only)
  const auto big = static_cast<intptr_t>(0x123456789ABCull);
  add("64-bit immediate", [big](mc_context *c) { mc_move(c, MC_WORD, T0, mc_imm(big)); }, {},
      {{"movabs rax,0x123456789abc"}, 10});
  add("negative immediate", [](mc_context *c) { mc_move(c, MC_WORD, T1, mc_imm(-2)); },
      {{"mov edx,0xfffffffe"}, 5}, {{"mov rdx,0xfffffffffffffffe"}, 7});
  add("immediate below 2^32 zero-extends",
      [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_imm(static_cast<intptr_t>(0xFFFFFFFFu))); },
      {{"mov eax,0xffffffff"}, 5}, {{"mov eax,0xffffffff"}, 5});
  add("2^31 is no sign-extended immediate",
      [](mc_context *c) {
        mc_binary(c, MC_AND, T0, T0, mc_imm(static_cast<intptr_t>(0x80000000u)));
      },
      {{"and eax,0x80000000"}, 5}, {{"mov r11d,0x80000000", "and rax,r11"}, 9});
  add("add of a 64-bit immediate",
      [big](mc_context *c) { mc_binary(c, MC_ADD | MC_SET_Z, T1, T1, mc_imm(big)); }, {},
      {{"movabs r11,0x123456789abc", "add rdx,r11"}});
  add("compare with a 64-bit immediate",
      [big](mc_context *c) { mc_binary_flags(c, MC_SUB, T0, mc_imm(big)); }, {},
      {{"movabs r11,0x123456789abc", "cmp rax,r11"}});
  add("store of a 64-bit immediate",
      [big](mc_context *c) { mc_move(c, MC_WORD, mc_mem(MC_P0, 8), mc_imm(big)); }, {},
      {{"movabs r11,0x123456789abc", "mov QWORD PTR [rbx+0x8],r11"}});
  add("R12 as base takes a SIB byte",
      [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P3, 0)); },
      {{"mov ebx,DWORD PTR [esp+0x1c]", "mov eax,DWORD PTR [ebx]"}},
      {{"mov rax,QWORD PTR [r12]"}, 4});
  add("R13 as base takes a zero disp8",
      [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P4, 0)); },
      {{"mov ebx,DWORD PTR [esp+0x18]", "mov eax,DWORD PTR [ebx]"}},
      {{"mov rax,QWORD PTR [r13+0x0]"}, 4});
  add("extended base and index, largest disp32",
      [](mc_context *c) { mc_move(c, MC_WORD, T3, mc_mem_index(MC_P2, MC_P3, 1, 0x7FFFFFFF)); },
      {{"mov ebx,DWORD PTR [esp+0x1c]", "mov ebx,DWORD PTR [ebp+ebx*2+0x7fffffff]",
        "mov DWORD PTR [esp+0x8],ebx"}},
      {{"mov r8,QWORD PTR [r15+r12*2+0x7fffffff]"}, 8});
  add("displacement beyond 32 bits",
      [](mc_context *c) {
        mc_move(c, MC_WORD, T0, mc_mem(MC_P0, static_cast<intptr_t>(0x80000000u)));
      },
      {{"mov eax,DWORD PTR [esi-0x80000000]"}},
      {{"mov r11d,0x80000000", "mov rax,QWORD PTR [r11+rbx*1]"}});
  add("displacement beyond 32 bits with an index",
      [](mc_context *c) {
        mc_move(c, MC_WORD, T0,
                mc_mem_index(MC_P0, MC_T1, 3, static_cast<intptr_t>(-0x100000000ll)));
      },
      {},
      {{"movabs r11,0xffffffff00000000", "lea r11,[r11+rbx*1]", "mov rax,QWORD PTR [r11+rdx*8]"}});
  add("absolute address beyond 32 bits",
      [big](mc_context *c) { mc_move(c, MC_WORD, T0, mc_abs(reinterpret_cast<void *>(big))); }, {},
      {{"movabs r11,0x123456789abc", "mov rax,QWORD PTR [r11]"}});
  add("32-bit operation", [](mc_context *c) { mc_binary(c, MC_ADD | MC_OP32, T3, T3, mc_imm(1)); },
      {{"add DWORD PTR [esp+0x8],0x1"}}, {{"add r8d,0x1"}, 4});
  add("32-bit shift count is modulo 32",
      [](mc_context *c) { mc_binary(c, MC_SHL | MC_OP32, T0, T0, mc_imm(33)); }, {{"shl eax,1"}},
      {{"shl eax,1"}});
  add("zero- and sign-extending 32-bit moves",
      [](mc_context *c) {
        mc_move(c, MC_U32, T0, T1);
        mc_move(c, MC_S32, T1, mc_mem(MC_P0, 0));
        mc_move(c, MC_U32, mc_mem(MC_P0, 0), P1);
      },
      {{"mov eax,edx", "mov edx,DWORD PTR [esi]", "mov DWORD PTR [esi],edi"}},
      {{"mov eax,edx", "movsxd rdx,DWORD PTR [rbx]", "mov DWORD PTR [rbx],r14d"}});
  add("byte store from an extended register",
      [](mc_context *c) { mc_move(c, MC_U8, mc_mem(MC_P0, 0), P1); },
      {{"mov ebx,edi", "mov BYTE PTR [esi],bl"}}, {{"mov BYTE PTR [rbx],r14b"}});
  add("native call beyond 2 GB goes through a register",
      [big](mc_context *c) { mc_call_native(c, 3, reinterpret_cast<const void *>(big)); }, {},
      {{"mov rdi,rax", "mov rsi,rdx", "mov rdx,rcx", "movabs r11,0x123456789abc", "call r11"}});
  return v;
}

TEST(McEncoding, MatchesObjdump) {
  if (!have_objdump()) GTEST_SKIP() << "objdump not installed";
  for (const Case &k : cases()) {
    SCOPED_TRACE(k.name);
    const Expected &want = MC_WORD_SIZE == 8 ? k.x86_64 : k.x86_32;
    if (want.text.empty()) continue;  // a row for the other backend only
    mc_context *ctx = mc_create(default_memory_functions);
    ASSERT_NE(ctx, nullptr);
    if (k.no_cmov) mc_disable_feature(ctx, MC_FEATURE_CMOV);
    k.build(ctx);
    void *code = mc_generate(ctx);
    ASSERT_NE(code, nullptr) << "error " << mc_error(ctx);
    size_t size = mc_code_size(ctx);
    std::vector<std::string> got = disassemble(static_cast<uint8_t *>(code), size);
    EXPECT_EQ(got, want.text);
    if (want.size != 0) {
      EXPECT_EQ(size, want.size);
    }
    mc_free_code(code);
    mc_free(ctx);
  }
}

}  // namespace
}  // namespace tavix
