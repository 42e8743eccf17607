/*
 * Runs a command (linux.uml) with the host's XSAVE register set hidden from
 * its ptrace calls:
 *   uml-noxstate linux.uml ARG...
 *
 * linux.uml 6.1 moves a guest thread's FPU state in and out of the host
 * process that runs it with PTRACE_GETREGSET/SETREGSET NT_X86_XSTATE when a
 * probe at boot succeeds, but its buffer has a size fixed at build time.
 * The host kernel accepts a SETREGSET only with its whole XSAVE area (about
 * 11 KiB with AMX), so on such CPUs the first switch to guest user space
 * fails with EFAULT and the VM aborts. With both requests answered ENODEV,
 * as on a CPU without XSAVE, UML keeps to PTRACE_GETFPREGS/SETFPREGS (the
 * FXSAVE area: x87 and xmm0-15), which works on every x86-64 host.
 *
 * The filter is inherited by UML's host processes for guest user space.
 * Guest system calls are stopped by PTRACE_SYSEMU before seccomp sees them,
 * so it only ever acts on UML's own ptrace calls.
 */
#include <elf.h>
#include <errno.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Offsets of the low and high 32 bits of a system call argument. */
#define ARG_LO(n) (offsetof(struct seccomp_data, args) + 8 * (n))
#define ARG_HI(n) (ARG_LO(n) + 4)

static int hide_xstate(void)
{
	struct sock_filter code[] = {
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 12),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_ptrace, 0, 10),
		/* request: PTRACE_GETREGSET or PTRACE_SETREGSET */
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG_LO(0)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PTRACE_GETREGSET, 1, 0),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, PTRACE_SETREGSET, 0, 7),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG_HI(0)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 5),
		/* addr: the register set NT_X86_XSTATE */
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG_LO(2)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NT_X86_XSTATE, 0, 3),
		BPF_STMT(BPF_LD | BPF_W | BPF_ABS, ARG_HI(2)),
		BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 1),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENODEV),
		BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
	};
	struct sock_fprog prog = {
		.len = sizeof(code) / sizeof(code[0]),
		.filter = code,
	};

	if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
		return -1;
	return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog, 0, 0);
}

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: uml-noxstate COMMAND [ARG...]\n");
		return 2;
	}
	if (hide_xstate() != 0) {
		fprintf(stderr, "uml-noxstate: cannot install the seccomp filter: %s\n",
			strerror(errno));
		return 2;
	}
	execvp(argv[1], argv + 1);
	fprintf(stderr, "uml-noxstate: %s: %s\n", argv[1], strerror(errno));
	return 127;
}
