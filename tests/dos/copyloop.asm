; A plain copy loop through a FOSSIL driver: the file named in the command tail goes to COM1 as
; fast as the driver takes it (19h until every byte is taken, looking at the carrier whenever a
; block was taken short), then the output drains and the port is released. It measures what the
; line carries with no door in the way, and checks the driver's calls on their own.
;
;   COPYLOOP file
;
; Standard output gets the driver's 1Bh record as it was after 04h (19 bytes, as many as it
; gave). Status 0 when every byte went out, 1 when 04h was refused or the file could not be
; read, 100 when the carrier was lost.

        cpu 386
        org 100h

CHUNK   equ 16384

start:
        mov     si, 81h
.skip:  lodsb
        cmp     al, ' '
        je      .skip
        mov     di, name
.name:  cmp     al, 0Dh
        je      .named
        cmp     al, ' '
        je      .named
        stosb
        lodsb
        jmp     .name
.named: mov     byte [di], 0

        mov     dx, name
        mov     ax, 3D00h
        int     21h
        jc      fail
        mov     [file], ax

        mov     ah, 04h
        xor     bx, bx
        xor     dx, dx
        int     14h
        cmp     ax, 1954h
        jne     fail

        mov     ah, 1Bh
        mov     cx, 19
        xor     dx, dx
        mov     di, record
        int     14h
        mov     cx, ax
        mov     dx, record
        mov     bx, 1
        mov     ah, 40h
        int     21h

.read:
        mov     bx, [file]
        mov     dx, buffer
        mov     cx, CHUNK
        mov     ah, 3Fh
        int     21h
        jc      fail
        test    ax, ax
        jz      .drain
        mov     cx, ax
        mov     di, buffer
.write:
        mov     ah, 19h
        xor     dx, dx
        int     14h
        add     di, ax
        sub     cx, ax
        jz      .read
        call    carrier
        jmp     .write

.drain:
        call    carrier
        mov     ah, 03h
        xor     dx, dx
        int     14h
        test    ah, 40h
        jz      .drain
        mov     ah, 05h
        xor     dx, dx
        int     14h
        mov     ax, 4C00h
        int     21h

; Ends the run with status 100 when 03h reports no carrier.
carrier:
        push    ax
        mov     ah, 03h
        xor     dx, dx
        int     14h
        test    al, 80h
        jz      .lost
        pop     ax
        ret
.lost:  mov     ax, 4C64h
        int     21h

fail:   mov     ax, 4C01h
        int     21h

        section .bss
file    resw 1
name    resb 128
record  resb 19
buffer  resb CHUNK
