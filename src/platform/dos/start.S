// Start-up of MORVEX.COM and the gates to the BIOS and DOS interrupts.
//
// Memory: DOS loads the program at PSP:0100h and gives it the largest free
// block. The code stays where it was loaded (CS = the PSP's segment). The
// read-only data and the data follow the code in the file; the start-up moves
// them into a segment of their own right after the code, which also holds the
// .bss, the heap and the stack (DS = ES = SS), so that the code and the data
// each have up to 64 KiB.
//
// The compiler's 16-bit code is 386 code with operand- and address-size
// prefixes: calls push 32-bit return addresses (calll/retl), pointers are
// 32-bit offsets whose upper half is always zero, and the stack pointer is
// kept below 10000h.

// The function that runs the program (it never returns); a test program
// may name another one.
#ifndef MORVEX_MAIN
#define MORVEX_MAIN _ZN6morvex9RunMorvexEv
#endif

        .code16

        .section .startup, "ax"
        .globl _start
_start:
        cld
        // The code needs a 386: on an 8086 flags bits 12-15 are always set,
        // on a 286 in real mode always clear. Test before any 32-bit code.
        pushfw
        popw    %ax
        movw    %ax, %bx                # the flags to put back
        movw    %ax, %cx
        andw    $0x0FFF, %ax
        pushw   %ax
        popfw
        pushfw
        popw    %ax
        andw    $0xF000, %ax
        cmpw    $0xF000, %ax
        je      no_386
        orw     $0x7000, %cx
        pushw   %cx
        popfw
        pushfw
        popw    %ax
        pushw   %bx
        popfw
        testw   $0x7000, %ax
        jz      no_386
        movw    %cs, %ax                # the PSP's segment
        movw    $__code_paragraphs, %bx
        addw    %ax, %bx                # the data segment
        jc      no_memory
        movw    0x02, %dx               # PSP:02h: first segment after our block
        subw    %bx, %dx                # paragraphs left for the data segment
        jb      no_memory
        cmpw    $0x1000, %dx
        jbe     1f
        movw    $0x1000, %dx            # one segment at most
1:      cmpw    $__data_min_paragraphs, %dx
        jb      no_memory

        // Move the data image (it may overlap its new place: copy backwards).
        movw    %bx, %es
        movl    $__data_image_size, %ecx
        movl    $__data_image_load, %esi
        addl    %ecx, %esi
        decl    %esi
        movl    $__data_image_start, %edi
        addl    %ecx, %edi
        decl    %edi
        std
        addr32 rep movsb
        cld

        // Switch to the data segment and put the stack at its top.
        movzwl  %dx, %ecx
        shll    $4, %ecx                # bytes in the data segment
        movl    %ecx, %ebp
        subl    $4, %ecx
        movw    %bx, %ds
        movw    %bx, %ss
        movl    %ecx, %esp

        // DOS does not clear memory: zero the .bss.
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xorb    %al, %al
        addr32 rep stosb

        movw    %cs, morvex_psp_segment
        movl    %ebp, morvex_memory_top

        // Constructors of objects with dynamic initialisation.
        movl    $__init_array_start, %esi
2:      cmpl    $__init_array_end, %esi
        jae     3f
        pushl   %esi
        calll   *(%esi)
        popl    %esi
        addl    $4, %esi
        jmp     2b
3:
        calll   MORVEX_MAIN
        movw    $0x4CFF, %ax
        int     $0x21

// The program cannot run: a text through function 09h (DS is still the
// PSP's segment) and exit code 255.
no_386:
        movw    $no_386_text, %dx
        jmp     1f
no_memory:
        movw    $no_memory_text, %dx
1:      movb    $0x09, %ah
        int     $0x21
        movw    $0x4CFF, %ax
        int     $0x21
no_386_text:
        .ascii  "MORVEX needs a 386 or later processor\r\n$"
no_memory_text:
        .ascii  "Not enough memory for MORVEX\r\n$"

// uint16_t morvex_intNN(Regs* r): loads AX, BX, CX, DX, SI, DI from *r (its
// address comes in EAX), calls the interrupt, stores the six registers back
// and answers the flags. ES and the callee-saved registers survive; EBP is
// saved because some video BIOSes destroy BP.
        .macro  GATE number
        .text
        .globl  morvex_int\number
morvex_int\number:
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        pushl   %ebp
        pushw   %es
        pushl   %eax
        movl    %eax, %ebp
        movw    0(%ebp), %ax
        movw    2(%ebp), %bx
        movw    4(%ebp), %cx
        movw    6(%ebp), %dx
        movw    8(%ebp), %si
        movw    10(%ebp), %di
        int     $0x\number
        popl    %ebp
        movw    %ax, 0(%ebp)
        movw    %bx, 2(%ebp)
        movw    %cx, 4(%ebp)
        movw    %dx, 6(%ebp)
        movw    %si, 8(%ebp)
        movw    %di, 10(%ebp)
        pushfw
        popw    %ax
        movzwl  %ax, %eax
        popw    %es
        popl    %ebp
        popl    %edi
        popl    %esi
        popl    %ebx
        retl
        .endm

        GATE    10
        GATE    13
        GATE    16
        GATE    21

// uint8_t morvex_peek(uint32_t segment, uint32_t offset): one byte of memory
// outside the data segment (the PSP, the environment block).
        .text
        .globl  morvex_peek
morvex_peek:
        pushl   %ebx
        movw    %ax, %fs
        movw    %dx, %bx
        movzbl  %fs:(%bx), %eax
        popl    %ebx
        retl

        .section .note.GNU-stack, "", @progbits
