/*
 * Preloaded into linux.uml by tests/vm/run (LD_PRELOAD): lets its ptrace
 * writes of a guest thread's XSAVE area work on hosts whose XSAVE area is
 * larger than UML's buffer.
 *
 * linux.uml 6.1 keeps each guest thread's FPU state in a buffer whose size
 * is fixed when it is built (2696 bytes: x87, SSE, AVX, AVX-512, PKRU) and
 * writes it back with PTRACE_SETREGSET NT_X86_XSTATE. The host kernel takes
 * that write only with its whole XSAVE area (11008 bytes with AMX) and
 * answers EFAULT, and UML aborts at boot. Such a write is made whole here:
 * the host process's current area is read, UML's part laid over its start
 * (the standard XSAVE layout puts every component at a fixed offset) and
 * the whole written back. The components beyond UML's part (AMX) keep the
 * values they have; the guest never gets permission to use them.
 *
 * Falling back to the FXSAVE area instead is no answer: the host resets the
 * rest (upper ymm, zmm, mask registers) whenever UML runs its fault handler
 * in a guest process, and glibc's AVX2 and EVEX string functions then see
 * their registers change under them.
 */
#define _GNU_SOURCE
#include <elf.h>
#include <errno.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

/* UML calls ptrace from its kernel thread only, so one buffer serves. */
static unsigned char whole[64 * 1024] __attribute__((aligned(64)));

static long raw_ptrace(long request, pid_t pid, void *addr, void *data)
{
	return syscall(SYS_ptrace, request, pid, addr, data);
}

/* The host's XSAVE area size once known; where UML's buffer holds it all,
 * its writes pass unchanged, as without this file. */
static size_t host_size;

static long set_xstate(pid_t pid, void *addr, const struct iovec *part)
{
	struct iovec iov = { whole, sizeof(whole) };

	if (host_size != 0 && part->iov_len >= host_size)
		return raw_ptrace(PTRACE_SETREGSET, pid, addr, (void *)part);
	if (raw_ptrace(PTRACE_GETREGSET, pid, addr, &iov) != 0)
		return raw_ptrace(PTRACE_SETREGSET, pid, addr, (void *)part);
	host_size = iov.iov_len;
	if (part->iov_len >= host_size)
		return raw_ptrace(PTRACE_SETREGSET, pid, addr, (void *)part);
	memcpy(whole, part->iov_base, part->iov_len);
	return raw_ptrace(PTRACE_SETREGSET, pid, addr, &iov);
}

/* The same contract as glibc's ptrace(): PEEK requests return the word. */
long ptrace(enum __ptrace_request request, ...)
{
	va_list ap;
	pid_t pid;
	void *addr, *data;
	long word, res;
	int peek = request == PTRACE_PEEKTEXT || request == PTRACE_PEEKDATA ||
		   request == PTRACE_PEEKUSER;

	va_start(ap, request);
	pid = va_arg(ap, pid_t);
	addr = va_arg(ap, void *);
	data = va_arg(ap, void *);
	va_end(ap);

	if (request == PTRACE_SETREGSET && (long)addr == NT_X86_XSTATE && data != NULL)
		return set_xstate(pid, addr, data);
	if (peek)
		data = &word;
	res = raw_ptrace(request, pid, addr, data);
	if (res >= 0 && peek) {
		errno = 0;
		return word;
	}
	return res;
}
