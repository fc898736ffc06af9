; Measures the conventional memory a DOS program holds while it runs: starts it (INT 21h
; 4B00h) with the command tail given, and asks DOS for its largest free block just before, and
; again from inside the program's first INT 2Fh AX=1680h (the call a program makes to give back
; its time slice, which the door makes as its first wait begins). With /M first it answers that
; call as a multitasker does (AL = 0) instead of passing it on. Writes "before=<paragraphs>
; during=<paragraphs> status=<exit status> yields=<calls of INT 2Fh AX=1680h>" to standard
; output.
;   nasm -f bin -o MEMPROBE.COM memprobe.asm
;   MEMPROBE.COM [/M] BRIVET.COM -P0 -THello -W1

        org     100h
        cpu     8086

start:
        mov     sp, stack_top
        ; Only what this program takes stays allocated: the rest is the measured program's.
        mov     bx, (program_end - $$ + 100h + 15) / 16
        mov     ah, 4Ah
        int     21h

        ; The program to run is the first word of the tail; what follows is its own tail.
        mov     si, 81h
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        cmp     al, '/'
        jne     .program
        cmp     byte [si], 'M'
        jne     .program
        mov     byte [multitask], 1
        inc     si
        jmp     .skip
.program:
        mov     di, program_name
.name:  cmp     al, ' '
        je      .named
        cmp     al, 0Dh
        je      .named
        stosb
        lodsb
        jmp     .name
.named: mov     byte [di], 0
        dec     si
        mov     di, tail + 1
        xor     cx, cx
.tail:  lodsb
        stosb
        cmp     al, 0Dh
        je      .tailed
        inc     cx
        jmp     .tail
.tailed:
        mov     [tail], cl

        mov     ax, 352Fh
        int     21h
        mov     [old_2f], bx
        mov     [old_2f + 2], es
        mov     dx, hook_2f
        mov     ax, 252Fh
        int     21h

        mov     bx, 0FFFFh
        mov     ah, 48h
        int     21h
        mov     [before], bx

        mov     [block_tail + 2], cs
        mov     [block_fcb1 + 2], cs
        mov     [block_fcb2 + 2], cs
        push    cs
        pop     es
        mov     dx, program_name
        mov     bx, exec_block
        mov     ax, 4B00h
        int     21h
        ; DOS 2 keeps no registers across a program's run: the stack and segments are set again.
        cli
        mov     ax, cs
        mov     ss, ax
        mov     sp, stack_top
        sti
        mov     ds, ax
        mov     es, ax
        mov     word [status], 0FFFFh
        jc      .restore
        mov     ah, 4Dh
        int     21h
        xor     ah, ah
        mov     [status], ax

.restore:
        push    ds
        lds     dx, [old_2f]
        mov     ax, 252Fh
        int     21h
        pop     ds

        mov     dx, text_before
        call    print
        mov     ax, [before]
        call    print_number
        mov     dx, text_during
        call    print
        mov     ax, [during]
        call    print_number
        mov     dx, text_status
        call    print
        mov     ax, [status]
        call    print_number
        mov     dx, text_yields
        call    print
        mov     ax, [yields]
        call    print_number
        mov     dx, text_end
        call    print
        mov     ax, 4C00h
        int     21h

; INT 2Fh: every AX=1680h is counted and the first takes the measure; each goes on to the
; handler before, or is answered here as a multitasker answers it.
hook_2f:
        cmp     ax, 1680h
        jne     .chain
        inc     word [cs:yields]
        jnz     .counted
        dec     word [cs:yields]
.counted:
        cmp     byte [cs:measured], 0
        jne     .answer
        mov     byte [cs:measured], 1
        push    ax
        push    bx
        mov     bx, 0FFFFh
        mov     ah, 48h
        int     21h
        mov     [cs:during], bx
        pop     bx
        pop     ax
.answer:
        cmp     byte [cs:multitask], 0
        je      .chain
        mov     al, 0
        iret
.chain: jmp     far [cs:old_2f]

; Writes the $-ended text at DS:DX.
print:
        mov     ah, 09h
        int     21h
        ret

; Writes AX in decimal.
print_number:
        mov     bx, 10
        xor     cx, cx
.digit: xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .digit
.out:   pop     dx
        add     dl, '0'
        mov     ah, 02h
        int     21h
        loop    .out
        ret

text_before:    db      'before=$'
text_during:    db      ' during=$'
text_status:    db      ' status=$'
text_yields:    db      ' yields=$'
text_end:       db      13, 10, '$'

measured:       db      0
multitask:      db      0
yields:         dw      0
before:         dw      0
during:         dw      0
status:         dw      0
old_2f:         dd      0

exec_block:     dw      0               ; the environment: a copy of this one
block_tail:     dw      tail, 0
block_fcb1:     dw      5Ch, 0
block_fcb2:     dw      6Ch, 0

program_name:   times 80 db 0
tail:           times 130 db 0

                times 256 db 0
stack_top:
program_end:
