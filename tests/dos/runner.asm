; Starts one DOS program for the door tests and keeps what DOSBox's shell cannot: its standard
; error, its exit status, and the interrupt vectors as it left them.
;
;   RUNNER program [/S] [/C]
;
; The program's command tail is the whole of TAIL.BIN (at most 126 bytes, taken as they are, so
; that tabs, quotes and a carriage return inside reach it unchanged). Its standard output goes to
; OUT.TXT and its standard error to ERR.TXT; /S sends both to OUT.TXT, in the order written;
; /C leaves standard output on the console. Afterwards:
;   STATUS.TXT  "code type" from 4Dh (type 0 normal end, 1 Ctrl-C, 2 critical error, 3 resident),
;               or "exec N" when the program could not be started (N the DOS error)
;   VECTORS.BIN the 256 interrupt vectors before the start, when the program asked DOS to end
;               it (INT 21h 00h, 31h or 4Ch; all zero when it never did), and after it ended:
;               3 x 1024 bytes, then one byte, 1 when the second set was taken, then the
;               BIOS tick count (dword) at that moment
;   SCREEN.BIN  the text screen after the end (80 x 25 character and attribute pairs), then the
;               cursor's row and column; before the start every cell is 'X' in yellow on blue
;   FOSSIL.BIN  what the test FOSSIL driver saw (its record), when one is loaded; then the
;               runner waits for the driver's output to drain (2 s at most)

        cpu 386
        org 100h

start:
        mov     sp, stack_top
        mov     di, bss_start
        mov     cx, image_end
        sub     cx, di
        xor     al, al
        cld
        rep     stosb
        ; Give back what the runner does not need.
        mov     bx, image_end + 15
        shr     bx, 4
        mov     ah, 4Ah
        int     21h

        ; The program's name, and the options after it.
        mov     si, 81h
        mov     di, program
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        cmp     al, 09h
        je      .skip
.name:  cmp     al, 0Dh
        je      .named
        cmp     al, ' '
        je      .named
        stosb
        lodsb
        jmp     .name
.named: mov     byte [di], 0
.opt:   cmp     al, 0Dh
        je      .opts_done
        cmp     al, '/'
        jne     .opt_next
        lodsb
        and     al, 0DFh
        cmp     al, 'S'
        jne     .not_s
        mov     byte [one_file], 1
.not_s: cmp     al, 'C'
        jne     .opt_next
        mov     byte [console_out], 1
.opt_next:
        lodsb
        jmp     .opt
.opts_done:

        ; The command tail.
        mov     dx, tail_name
        mov     ax, 3D00h
        int     21h
        jc      .no_tail
        mov     bx, ax
        mov     dx, tail + 1
        mov     cx, 126
        mov     ah, 3Fh
        int     21h
        jc      .tail_read
        mov     [tail], al
.tail_read:
        mov     ah, 3Eh
        int     21h
.no_tail:
        movzx   bx, byte [tail]
        mov     byte [tail + 1 + bx], 0Dh

        ; The screen, marked so that a clear shows.
        push    es
        mov     ax, 0B800h
        mov     es, ax
        xor     di, di
        mov     ax, 1E58h
        mov     cx, 80 * 25
        cld
        rep     stosw
        pop     es

        ; Standard output and error.
        mov     dx, out_name
        call    create
        mov     [out_handle], ax
        cmp     byte [console_out], 0
        jne     .keep_stdout
        mov     bx, ax
        mov     cx, 1
        mov     ah, 46h
        int     21h
.keep_stdout:
        cmp     byte [one_file], 0
        jne     .one
        mov     dx, err_name
        call    create
        mov     [err_handle], ax
        mov     bx, ax
        jmp     .to2
.one:   mov     bx, [out_handle]
.to2:   mov     cx, 2
        mov     ah, 46h
        int     21h

        ; The vectors before, and DOS's INT 21h watched for the program's end.
        xor     si, si
        mov     di, vectors_before
        call    copy_vectors
        mov     ax, 3521h
        int     21h
        mov     [old21], bx
        mov     [old21 + 2], es
        push    cs
        pop     es
        mov     dx, int21
        mov     ax, 2521h
        int     21h

        mov     [exec_tail + 2], cs
        mov     [exec_fcb1 + 2], cs
        mov     [exec_fcb2 + 2], cs
        mov     [saved_sp], sp
        mov     dx, program
        mov     bx, exec_block
        mov     ax, 4B00h
        int     21h
        cli
        mov     bx, cs
        mov     ss, bx
        mov     sp, [cs:saved_sp]
        sti
        mov     ds, bx
        mov     es, bx
        mov     [exec_error], ax
        jnc     .started
        mov     byte [exec_failed], 1
.started:
        push    ds
        lds     dx, [old21]
        mov     ax, 2521h
        int     21h
        pop     ds
        xor     si, si
        mov     di, vectors_after
        call    copy_vectors

        ; Our own handles 1 and 2 back to the console, so that the files close.
        mov     bx, [out_handle]
        mov     ah, 3Eh
        int     21h
        cmp     byte [one_file], 0
        jne     .closed
        mov     bx, [err_handle]
        mov     ah, 3Eh
        int     21h
.closed:

        ; STATUS.TXT
        mov     di, text
        cmp     byte [exec_failed], 0
        je      .status
        mov     si, exec_word
        call    append
        mov     ax, [exec_error]
        call    decimal
        jmp     .write_status
.status:
        mov     ah, 4Dh
        int     21h
        push    ax
        xor     ah, ah
        call    decimal
        mov     al, ' '
        stosb
        pop     ax
        movzx   ax, ah
        call    decimal
.write_status:
        mov     ax, 0A0Dh
        stosw
        mov     dx, status_name
        mov     si, text
        mov     cx, di
        sub     cx, si
        call    write_file

        mov     dx, vectors_name
        mov     si, vectors_before
        mov     cx, 3 * 1024 + 5
        call    write_file

        ; SCREEN.BIN: the cells, then the cursor.
        push    ds
        mov     ax, 0B800h
        mov     ds, ax
        xor     si, si
        mov     di, screen
        mov     cx, 80 * 25
        rep     movsw
        pop     ds
        mov     ah, 03h
        xor     bh, bh
        int     10h
        mov     [di], dh
        mov     [di + 1], dl
        mov     dx, screen_name
        mov     si, screen
        mov     cx, 80 * 25 * 2 + 2
        call    write_file

        ; FOSSIL.BIN, when the vector leads to a FOSSIL driver.
        xor     ax, ax
        mov     es, ax
        les     bx, [es:14h * 4]
        cmp     word [es:bx + 6], 1954h
        jne     .done
        mov     ah, 0EEh
        mov     bx, 4256h
        int     14h
        cmp     ax, 1954h
        jne     .done
        mov     [record], di
        mov     [record + 2], es
        mov     [record_length], cx
        mov     dx, fossil_name
        call    create
        jc      .done
        mov     bx, ax
        mov     cx, [record_length]
        push    ds
        lds     dx, [record]
        mov     ah, 40h
        int     21h
        pop     ds
        mov     ah, 3Eh
        int     21h
        ; A program that ended without draining (as the door does when it ends abnormally)
        ; leaves bytes in the driver: let them go out before DOSBox ends, 2 s at most, so that
        ; the caller gets what was queued. The driver counts no call of this query.
        xor     ax, ax
        mov     es, ax
        mov     si, [es:46Ch]
.drain: mov     ah, 0EEh
        mov     bx, 4257h
        int     14h
        test    ax, ax
        jnz     .done
        mov     ax, [es:46Ch]
        sub     ax, si
        cmp     ax, 36
        jb      .drain
.done:
        mov     ax, 4C00h
        int     21h

; INT 21h while the program runs: the vectors as they are when it asks to end.
int21:
        cmp     ah, 4Ch
        je      .ending
        cmp     ah, 31h
        je      .ending
        test    ah, ah
        jne     .pass
.ending:
        pushf
        push    cx
        push    si
        push    di
        push    ds
        push    es
        push    cs
        pop     es
        xor     si, si
        mov     ds, si
        mov     di, vectors_exit
        mov     cx, 512
        cld
        rep     movsw
        mov     byte [cs:exit_seen], 1
        mov     cx, [46Ch]
        mov     [cs:exit_tick], cx
        mov     cx, [46Eh]
        mov     [cs:exit_tick + 2], cx
        pop     es
        pop     ds
        pop     di
        pop     si
        pop     cx
        popf
.pass:  jmp     far [cs:old21]

; The interrupt table from 0:SI into DS:DI.
copy_vectors:
        push    ds
        xor     ax, ax
        mov     ds, ax
        mov     cx, 512
        cld
        rep     movsw
        pop     ds
        ret

; Creates the file named at DS:DX; AX = its handle.
create:
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        ret

; Writes CX bytes at DS:SI into a new file named at DS:DX.
write_file:
        push    cx
        call    create
        pop     cx
        jc      .done
        mov     bx, ax
        mov     dx, si
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
.done:  ret

; Appends the zero-ended text at SI to DI.
append:
        lodsb
        test    al, al
        jz      .done
        stosb
        jmp     append
.done:  ret

; Appends AX in decimal to DI.
decimal:
        mov     bx, 10
        xor     cx, cx
.div:   xor     dx, dx
        div     bx
        push    dx
        inc     cx
        test    ax, ax
        jnz     .div
.put:   pop     ax
        add     al, '0'
        stosb
        loop    .put
        ret

tail_name       db 'TAIL.BIN', 0
out_name        db 'OUT.TXT', 0
err_name        db 'ERR.TXT', 0
status_name     db 'STATUS.TXT', 0
vectors_name    db 'VECTORS.BIN', 0
screen_name     db 'SCREEN.BIN', 0
fossil_name     db 'FOSSIL.BIN', 0
exec_word       db 'exec ', 0
one_file        db 0
console_out     db 0
exec_failed     db 0
exec_error      dw 0
out_handle      dw 0
err_handle      dw 0
saved_sp        dw 0
old21           dd 0
fcb             times 16 db 0
exec_block      dw 0
exec_tail       dw tail, 0
exec_fcb1       dw fcb, 0
exec_fcb2       dw fcb, 0

        section .bss
bss_start:
record          resd 1
record_length   resw 1
program         resb 128
tail            resb 128
text            resb 64
vectors_before  resb 1024
vectors_exit    resb 1024
vectors_after   resb 1024
exit_seen       resb 1
exit_tick       resd 1
screen          resb 80 * 25 * 2
                resb 1024
stack_top       equ $
image_end       equ $
