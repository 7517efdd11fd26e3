/* The part of LLVM's C interface that libdynarmic links: its disassembler, which
 * only dynarmic's exported debugging helpers call (its own code prints with
 * another disassembler) and flashupd never calls. This library takes LLVM's
 * soname beside the dynarmic CPU module, so that loading the recompiler does not
 * map all of LLVM (about 40 MiB of a run).
 * It disassembles nothing and fails the way LLVM's own calls report failure: no
 * context is made, no instruction is decoded, no option is taken. The dynamic
 * linker matches by soname, so a library loaded later into the same process that
 * wanted the real LLVM would get this one; flashupd loads no such library. */
#include <stddef.h>
#include <stdint.h>

typedef void* LLVMDisasmContextRef;
typedef int (*LLVMOpInfoCallback)(void* dis_info, uint64_t pc, uint64_t offset, uint64_t op_size,
                                  uint64_t inst_size, int tag_type, void* tag_buf);
typedef const char* (*LLVMSymbolLookupCallback)(void* dis_info, uint64_t reference_value,
                                                uint64_t* reference_type, uint64_t reference_pc,
                                                const char** reference_name);

LLVMDisasmContextRef LLVMCreateDisasm(const char* triple, void* dis_info, int tag_type,
                                      LLVMOpInfoCallback get_op_info,
                                      LLVMSymbolLookupCallback symbol_lookup) {
  (void)triple;
  (void)dis_info;
  (void)tag_type;
  (void)get_op_info;
  (void)symbol_lookup;
  return NULL;
}

int LLVMSetDisasmOptions(LLVMDisasmContextRef context, uint64_t options) {
  (void)context;
  (void)options;
  return 0;
}

void LLVMDisasmDispose(LLVMDisasmContextRef context) { (void)context; }

/* An empty text as well as no length, for a caller that prints the buffer. */
size_t LLVMDisasmInstruction(LLVMDisasmContextRef context, uint8_t* bytes, uint64_t bytes_size, uint64_t pc,
                             char* out, size_t out_size) {
  (void)context;
  (void)bytes;
  (void)bytes_size;
  (void)pc;
  if (out && out_size > 0) out[0] = '\0';
  return 0;
}

/* The targets' registrations: with no disassembler there is nothing to register. */
void LLVMInitializeX86Disassembler(void) {}
void LLVMInitializeX86TargetInfo(void) {}
void LLVMInitializeX86TargetMC(void) {}
void LLVMInitializeARMDisassembler(void) {}
void LLVMInitializeARMTargetInfo(void) {}
void LLVMInitializeARMTargetMC(void) {}
void LLVMInitializeAArch64Disassembler(void) {}
void LLVMInitializeAArch64TargetInfo(void) {}
void LLVMInitializeAArch64TargetMC(void) {}
