// Encodings of the x86-32 emitter, checked against an independent decoder:
// the emitted bytes are disassembled with binutils' objdump and compared
// with the instructions expected. Runs in every build (only bytes are
// inspected); skipped when objdump is not installed.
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
  std::string cmd = std::string("objdump -D -b binary -m i386 -M intel ") + path;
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

struct Case {
  const char *name;
  std::function<void(mc_context *)> build;
  std::vector<std::string> expected;
  size_t size;  // expected code size in bytes, 0 = not checked
  bool no_cmov = false;
};

void nop_bytes(mc_context *ctx, size_t n) {
  std::vector<uint8_t> nops(n, 0x90);
  mc_raw(ctx, nops.data(), n);
}

const mc_operand T0 = mc_r(MC_T0), T1 = mc_r(MC_T1), T2 = mc_r(MC_T2), T3 = mc_r(MC_T3),
                 T4 = mc_r(MC_T4), P0 = mc_r(MC_P0), P1 = mc_r(MC_P1), P2 = mc_r(MC_P2),
                 P3 = mc_r(MC_P3), P4 = mc_r(MC_P4);

std::vector<Case> cases() {
  std::vector<Case> v;
  auto add = [&v](const char *name, std::function<void(mc_context *)> b, std::vector<std::string> e,
                  size_t size = 0, bool no_cmov = false) {
    v.push_back(Case{name, std::move(b), std::move(e), size, no_cmov});
  };
  // moves between homes and frame slots
  add("mov reg reg", [](mc_context *c) { mc_move(c, MC_WORD, T1, T0); }, {"mov edx,eax"});
  add("mov imm", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_imm(5)); }, {"mov eax,0x5"});
  add("mov slot imm", [](mc_context *c) { mc_move(c, MC_WORD, T3, mc_imm(7)); },
      {"mov DWORD PTR [esp+0x8],0x7"});
  add("mov P4 slot", [](mc_context *c) { mc_move(c, MC_WORD, P4, T0); },
      {"mov DWORD PTR [esp+0x18],eax"});
  add("mov from P3 slot", [](mc_context *c) { mc_move(c, MC_WORD, T0, P3); },
      {"mov eax,DWORD PTR [esp+0x1c]"});
  add("mov slot to slot", [](mc_context *c) { mc_move(c, MC_WORD, T3, T4); },
      {"mov ebx,DWORD PTR [esp+0xc]", "mov DWORD PTR [esp+0x8],ebx"});
  add("mov local", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_FP, 0)); },
      {"mov eax,DWORD PTR [esp+0x20]"});
  add(
      "mov [ebp] takes disp8", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P2, 0)); },
      {"mov eax,DWORD PTR [ebp+0x0]"}, 3);
  add(
      "disp 127 short", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P0, 127)); },
      {"mov eax,DWORD PTR [esi+0x7f]"}, 3);
  add(
      "disp 128 long", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P0, 128)); },
      {"mov eax,DWORD PTR [esi+0x80]"}, 6);
  add(
      "disp -128 short", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P0, -128)); },
      {"mov eax,DWORD PTR [esi-0x80]"}, 3);
  add(
      "disp -129 long", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P0, -129)); },
      {"mov eax,DWORD PTR [esi-0x81]"}, 6);
  add("scaled index", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem_index(MC_P0, MC_P1, 2)); },
      {"mov eax,DWORD PTR [esi+edi*4]"});
  add("scaled index with slot base",
      [](mc_context *c) { mc_move(c, MC_WORD, T1, mc_mem_index(MC_P4, MC_T0, 3)); },
      {"mov ebx,DWORD PTR [esp+0x18]", "mov edx,DWORD PTR [ebx+eax*8]"});
  add("slot base", [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_mem(MC_P4, 8)); },
      {"mov ebx,DWORD PTR [esp+0x18]", "mov eax,DWORD PTR [ebx+0x8]"});
  add("memory to memory through a borrowed register",
      [](mc_context *c) { mc_move(c, MC_WORD, mc_mem(MC_P4, 4), mc_mem(MC_FP, 8)); },
      {"mov ebx,DWORD PTR [esp+0x28]", "mov DWORD PTR [esp+0x10],edi",
       "mov edi,DWORD PTR [esp+0x18]", "mov DWORD PTR [edi+0x4],ebx",
       "mov edi,DWORD PTR [esp+0x10]"});
  add("absolute",
      [](mc_context *c) { mc_move(c, MC_WORD, T0, mc_abs(reinterpret_cast<void *>(0x1000))); },
      {"mov eax,DWORD PTR ds:0x1000"});
  // narrow moves
  add("byte load into edi", [](mc_context *c) { mc_move(c, MC_U8, P1, mc_mem(MC_P0, 1)); },
      {"movzx edi,BYTE PTR [esi+0x1]"});
  add("byte from esi", [](mc_context *c) { mc_move(c, MC_U8, T0, P0); },
      {"mov eax,esi", "and eax,0xff"});
  add("byte from edx", [](mc_context *c) { mc_move(c, MC_U8, T0, T1); }, {"movzx eax,dl"});
  add("byte store from esi", [](mc_context *c) { mc_move(c, MC_U8, mc_mem(MC_FP, 0), P0); },
      {"mov ebx,esi", "mov BYTE PTR [esp+0x20],bl"});
  add("byte store from ecx", [](mc_context *c) { mc_move(c, MC_U8, mc_mem(MC_P0, 0), T2); },
      {"mov BYTE PTR [esi],cl"});
  add("16-bit store from edi", [](mc_context *c) { mc_move(c, MC_U16, mc_mem(MC_FP, 0), P1); },
      {"mov WORD PTR [esp+0x20],di"});
  add("16-bit load", [](mc_context *c) { mc_move(c, MC_U16, T0, mc_mem(MC_P0, 0)); },
      {"movzx eax,WORD PTR [esi]"});
  add("byte store imm", [](mc_context *c) { mc_move(c, MC_U8, mc_mem(MC_P0, 0), mc_imm(0x41)); },
      {"mov BYTE PTR [esi],0x41"});
  add("byte load into a slot", [](mc_context *c) { mc_move(c, MC_U8, T3, mc_mem(MC_P0, 2)); },
      {"movzx ebx,BYTE PTR [esi+0x2]", "mov DWORD PTR [esp+0x8],ebx"});
  // arithmetic
  add(
      "add in place", [](mc_context *c) { mc_binary(c, MC_ADD, T0, T0, mc_imm(1)); },
      {"add eax,0x1"}, 3);
  add(
      "add accumulator form", [](mc_context *c) { mc_binary(c, MC_ADD, T0, T0, mc_imm(1000)); },
      {"add eax,0x3e8"}, 5);
  add(
      "add imm32", [](mc_context *c) { mc_binary(c, MC_ADD, T1, T1, mc_imm(1000)); },
      {"add edx,0x3e8"}, 6);
  add(
      "add imm 127/128 boundary",
      [](mc_context *c) {
        mc_binary(c, MC_OR, T1, T1, mc_imm(127));
        mc_binary(c, MC_OR, T1, T1, mc_imm(128));
        mc_binary(c, MC_OR, T1, T1, mc_imm(-128));
        mc_binary(c, MC_OR, T1, T1, mc_imm(-129));
      },
      {"or edx,0x7f", "or edx,0x80", "or edx,0xffffff80", "or edx,0xffffff7f"}, 3 + 6 + 3 + 6);
  add("add three registers is lea", [](mc_context *c) { mc_binary(c, MC_ADD, T0, T1, T2); },
      {"lea eax,[edx+ecx*1]"});
  add("add imm is lea", [](mc_context *c) { mc_binary(c, MC_ADD, T0, T1, mc_imm(8)); },
      {"lea eax,[edx+0x8]"});
  add("sub imm is lea", [](mc_context *c) { mc_binary(c, MC_SUB, T0, T1, mc_imm(8)); },
      {"lea eax,[edx-0x8]"});
  add("lea into a slot", [](mc_context *c) { mc_binary(c, MC_ADD, T3, P0, mc_imm(1)); },
      {"lea ebx,[esi+0x1]", "mov DWORD PTR [esp+0x8],ebx"});
  add("add with flags is no lea",
      [](mc_context *c) { mc_binary(c, MC_ADD | MC_SET_Z, T0, T1, T2); },
      {"mov eax,edx", "add eax,ecx"});
  add("negate", [](mc_context *c) { mc_binary(c, MC_SUB, T0, mc_imm(0), T1); },
      {"mov eax,edx", "neg eax"});
  add("reverse subtract", [](mc_context *c) { mc_binary(c, MC_SUB, T1, T0, T1); },
      {"sub edx,eax", "neg edx"});
  add("not", [](mc_context *c) { mc_binary(c, MC_XOR, T0, T0, mc_imm(-1)); }, {"not eax"});
  add("slot arithmetic", [](mc_context *c) { mc_binary(c, MC_AND, P3, P3, T4); },
      {"mov ebx,DWORD PTR [esp+0xc]", "and DWORD PTR [esp+0x1c],ebx"});
  add("add from memory", [](mc_context *c) { mc_binary(c, MC_ADD, T0, T0, mc_mem(MC_P0, 4)); },
      {"add eax,DWORD PTR [esi+0x4]"});
  // shifts
  add("shift by 1", [](mc_context *c) { mc_binary(c, MC_SHL, T0, T0, mc_imm(1)); }, {"shl eax,1"});
  add("shift by imm", [](mc_context *c) { mc_binary(c, MC_LSHR, T0, T0, mc_imm(37)); },
      {"shr eax,0x5"});
  add("shift by cl", [](mc_context *c) { mc_binary(c, MC_LSHR, T0, T0, T2); }, {"shr eax,cl"});
  add("shift by edx saves ecx", [](mc_context *c) { mc_binary(c, MC_SHL, T0, T0, T1); },
      {"mov ebx,eax", "mov DWORD PTR [esp+0x10],ecx", "mov ecx,edx", "shl ebx,cl",
       "mov ecx,DWORD PTR [esp+0x10]", "mov eax,ebx"});
  // flags only
  add("compare", [](mc_context *c) { mc_binary_flags(c, MC_SUB, T0, mc_imm(10)); },
      {"cmp eax,0xa"});
  add("compare memory", [](mc_context *c) { mc_binary_flags(c, MC_SUB, mc_mem(MC_P0, 0), T1); },
      {"cmp DWORD PTR [esi],edx"});
  add(
      "test", [](mc_context *c) { mc_binary_flags(c, MC_AND, T1, mc_imm(0x80)); },
      {"test edx,0x80"}, 6);
  add(
      "test eax short form", [](mc_context *c) { mc_binary_flags(c, MC_AND, T0, mc_imm(1)); },
      {"test eax,0x1"}, 5);
  add("test registers", [](mc_context *c) { mc_binary(c, MC_AND, mc_none(), T0, T1); },
      {"test eax,edx"});
  // set from flags, select
  add("sete", [](mc_context *c) { mc_set_from_flags(c, MC_FLAG_MOV, T0, MC_EQUAL); },
      {"sete al", "movzx eax,al"});
  add("setb into esi", [](mc_context *c) { mc_set_from_flags(c, MC_FLAG_MOV, P0, MC_LESS); },
      {"setb bl", "movzx ebx,bl", "mov esi,ebx"});
  add("or flag", [](mc_context *c) { mc_set_from_flags(c, MC_FLAG_OR, T1, MC_GREATER); },
      {"seta bl", "movzx ebx,bl", "or edx,ebx"});
  add("and flag into slot",
      [](mc_context *c) { mc_set_from_flags(c, MC_FLAG_AND, T3, MC_SIG_LESS_EQUAL); },
      {"setle bl", "movzx ebx,bl", "and DWORD PTR [esp+0x8],ebx"});
  add("cmov", [](mc_context *c) { mc_select(c, MC_EQUAL, MC_T0, T1, T2); },
      {"mov eax,ecx", "cmove eax,edx"});
  add("cmov into second source", [](mc_context *c) { mc_select(c, MC_SIG_LESS, MC_T0, T1, T0); },
      {"cmovl eax,edx"});
  add(
      "select without cmov", [](mc_context *c) { mc_select(c, MC_EQUAL, MC_T0, T1, T2); },
      {"mov eax,ecx", "jne 0x6", "mov eax,edx"}, 0, true);
  // frame and locals
  add("local address", [](mc_context *c) { mc_local_address(c, T0, 8); }, {"lea eax,[esp+0x28]"});
  add("entry and return",
      [](mc_context *c) {
        mc_enter(c, 5, 5, 1, 0);
        mc_return(c, T1);
      },
      {"push ebx", "push ebp", "push edi", "push esi", "mov esi,DWORD PTR [esp+0x14]",
       "sub esp,0x2c", "mov eax,edx", "add esp,0x2c", "pop esi", "pop edi", "pop ebp", "pop ebx",
       "ret"});
  add("entry with three arguments", [](mc_context *c) { mc_enter(c, 5, 5, 3, 12); },
      {"push ebx", "push ebp", "push edi", "push esi", "mov esi,DWORD PTR [esp+0x14]",
       "mov edi,DWORD PTR [esp+0x18]", "mov ebp,DWORD PTR [esp+0x1c]", "sub esp,0x2c"});
  add("frame of 5000 probes one page", [](mc_context *c) { mc_enter(c, 5, 5, 0, 5000); },
      {"push ebx", "push ebp", "push edi", "push esi", "or DWORD PTR [esp-0x1000],0x0",
       "or DWORD PTR [esp-0x13ac],0x0", "sub esp,0x13ac"});
  add("frame of 20000 probes in a loop", [](mc_context *c) { mc_enter(c, 5, 5, 0, 20000); },
      {"push ebx", "push ebp", "push edi", "push esi", "mov ecx,0x4",
       "or DWORD PTR [esp-0x1000],0x0", "sub esp,0x1000", "dec ecx", "jne 0x9",
       "or DWORD PTR [esp-0xe4c],0x0", "sub esp,0xe4c"});
  add("local routine through a slot",
      [](mc_context *c) {
        mc_local_enter(c, T4);
        mc_local_return(c, T4);
      },
      {"pop DWORD PTR [esp+0xc]", "push DWORD PTR [esp+0xc]", "ret"});
  add("local routine through a register",
      [](mc_context *c) {
        mc_local_enter(c, T2);
        mc_local_return(c, T2);
      },
      {"pop ecx", "push ecx", "ret"});
  add("indirect",
      [](mc_context *c) {
        mc_indirect(c, MC_JUMP, T0);
        mc_indirect(c, MC_CALL, mc_mem(MC_FP, 0));
        mc_indirect(c, MC_JUMP, P3);
      },
      {"jmp eax", "call DWORD PTR [esp+0x20]", "jmp DWORD PTR [esp+0x1c]"});
  // jumps
  add(
      "backward short and near",
      [](mc_context *c) {
        mc_label_rec *l = mc_label(c);
        nop_bytes(c, 1);
        mc_bind(mc_jump(c, MC_NOT_EQUAL), l);
        mc_bind(mc_jump(c, MC_JUMP), l);
        nop_bytes(c, 130);
        mc_bind(mc_jump(c, MC_SIG_GREATER), l);
        mc_bind(mc_jump(c, MC_JUMP), l);
      },
      [] {
        std::vector<std::string> e = {"nop", "jne 0x0", "jmp 0x0"};
        for (int i = 0; i < 130; ++i) e.push_back("nop");
        e.push_back("jg 0x0");
        e.push_back("jmp 0x0");
        return e;
      }(),
      1 + 2 + 2 + 130 + 6 + 5);
  add("compare and jump mirrors an immediate first operand",
      [](mc_context *c) {
        mc_jump_rec *j = mc_compare_jump(c, MC_LESS, mc_imm(5), T0);
        mc_bind(j, mc_label(c));
      },
      {"cmp eax,0x5", "ja 0x5"});
  add("forward call",
      [](mc_context *c) {
        mc_jump_rec *j = mc_jump(c, MC_CALL);
        mc_bind(j, mc_label(c));
      },
      {"call 0x5"});
  // vectors and bit scans
  add("aligned vector load", [](mc_context *c) { mc_vload(c, MC_V1, mc_mem(MC_P0, 16), true); },
      {"movdqa xmm1,XMMWORD PTR [esi+0x10]"});
  add("unaligned vector load",
      [](mc_context *c) { mc_vload(c, MC_V0, mc_mem_index(MC_P0, MC_T1, 0), false); },
      {"movdqu xmm0,XMMWORD PTR [esi+edx*1]"});
  add("splat a byte", [](mc_context *c) { mc_vsplat_u8(c, MC_V2, T1); },
      {"movd xmm2,edx", "punpcklbw xmm2,xmm2", "punpcklwd xmm2,xmm2", "pshufd xmm2,xmm2,0x0"});
  add("and-not into its second source",
      [](mc_context *c) { mc_vbinary(c, MC_VANDNOT, MC_V1, MC_V0, MC_V1); },
      {"movdqa xmm4,xmm0", "pandn xmm4,xmm1", "movdqa xmm1,xmm4"});
  add("commutative lane operation into its second source",
      [](mc_context *c) { mc_vbinary(c, MC_VMIN_U8, MC_V3, MC_V2, MC_V3); }, {"pminub xmm3,xmm2"});
  add("move mask into a slot", [](mc_context *c) { mc_vmove_mask(c, T3, MC_V2); },
      {"pmovmskb ebx,xmm2", "mov DWORD PTR [esp+0x8],ebx"});
  add("bit scan from memory",
      [](mc_context *c) { mc_bit_scan_forward(c, 0, T0, mc_mem(MC_P0, 0)); },
      {"bsf eax,DWORD PTR [esi]"});
  return v;
}

TEST(McEncoding, MatchesObjdump) {
  if (!have_objdump()) GTEST_SKIP() << "objdump not installed";
  for (const Case &k : cases()) {
    SCOPED_TRACE(k.name);
    mc_context *ctx = mc_create(default_memory_functions);
    ASSERT_NE(ctx, nullptr);
    if (k.no_cmov) mc_disable_feature(ctx, MC_FEATURE_CMOV);
    k.build(ctx);
    void *code = mc_generate(ctx);
    ASSERT_NE(code, nullptr) << "error " << mc_error(ctx);
    size_t size = mc_code_size(ctx);
    std::vector<std::string> got = disassemble(static_cast<uint8_t *>(code), size);
    EXPECT_EQ(got, k.expected);
    if (k.size != 0) {
      EXPECT_EQ(size, k.size);
    }
    mc_free_code(code);
    mc_free(ctx);
  }
}

}  // namespace
}  // namespace tavix
