; A FOSSIL driver (revision 5 interface) for the DOS door tests: COM1 of the PC, the 8250/16550
; UART at 3F8h on IRQ4, with interrupt-driven input and output buffers. It stays resident on
; interrupt 14h and answers the calls a door makes: 03h status, 04h initialise, 05h deinitialise,
; 19h write block, 1Bh driver information. Other functions are counted and answered harmlessly
; (registers as they came), so that a door calling anything else shows in the record below.
;
;   FOSSIL [/Ooutput-size] [/Llimit] [/Bbit-rate] [/Kn] [/Cn]
;
;   /O  output buffer size in bytes, 16 to 32768 (default 1024)
;   /L  most bytes one 19h takes, 1 to 65535 (default: no limit but the room), so that a door's
;       handling of a block taken short is seen
;   /B  bit rate the port is set to at 04h: 115200 (default), 57600, 38400, 19200 or 9600
;   /Kn at the n-th 19h, press Ctrl-Break as the keyboard BIOS does (flag, empty key, INT 1Bh)
;   /Cn at the n-th 19h, type Ctrl-C (03h in the keyboard buffer)
;   /W  wait at load until DSR is up (the caller is there), 5 seconds at most, so that a test's
;       caller has raised it before the program starts
;
; The carrier is taken from DSR: DOSBox's null modem never raises DCD, and DSR follows the
; caller's connection there.
;
; AH=0EEh with BX=4257h (not a FOSSIL function either) answers AX=1 when every byte has left,
; else 0, and is not counted: the runner waits with it for what a program left queued.
;
; AH=0EEh with BX=4256h (not a FOSSIL function) gives the test runner what the driver saw:
; AX=1954h, ES:DI = the record, CX = its length in bytes. Its layout (little-endian):
;   0  dw  entries in the call log          2  dw  log entries dropped (log full)
;   4  dw  calls with DX other than 0       6  dw  03h calls that reported no carrier
;   8  dw  calls after the first 03h that reported no carrier
;  10  dw  most output bytes queued at once 12  dw  input bytes dropped (buffer full)
;  14  dw  what a /K break found: 0 none made yet, 1 INT 23h still the one it was when the
;          driver was loaded (DOS would end the program; not called, since DOSBox's own
;          never returns), 2 the program's own INT 23h, called and returned
;  16  dd  bytes taken by 19h in all
;  20  dd  calls per function number, 256 of them
;  1044    the call log: one entry per call other than 03h and 1Bh, 12 bytes each:
;          db function, db 0, dw DX, dw CX, dw AX returned, dw 03h/1Bh polls before the call,
;          dw the BIOS tick count's low word at the call

        cpu 386
        org 100h

LOG_ENTRIES     equ 2048
IN_SIZE         equ 256
UART            equ 3F8h
RBR             equ UART+0
THR             equ UART+0
IER             equ UART+1
IIR             equ UART+2
FCR             equ UART+2
LCR             equ UART+3
MCR             equ UART+4
LSR             equ UART+5
MSR             equ UART+6
IRQ_VECTOR      equ 0Ch
PIC_MASK_BIT    equ 10h

start:  jmp     install

; ---------------------------------------------------------------- resident part

; The FOSSIL signature: 1954h at offset 6 of the handler, the highest function at offset 8.
int14:  jmp     near dispatch
        db      0, 0, 0
        dw      1954h
        db      1Bh

old14           dd 0
old_irq         dd 0
out_size        dw 1024
out_head        dw 0            ; where 19h writes next
out_tail        dw 0            ; where the interrupt reads next
out_count       dw 0
in_head         dw 0
in_count        dw 0
take_limit      dw 0FFFFh
divisor         dw 1
fifo_depth      db 1
break_at        dw 0
ctrlc_at        dw 0
writes_seen     dw 0
no_carrier_seen db 0

info:
info_size       dw 19
info_spec       db 5
info_rev        db 1
info_ident      dw ident, 0
info_in_size    dw IN_SIZE
info_in_free    dw IN_SIZE
info_out_size   dw 0
info_out_free   dw 0
info_width      db 80
info_height     db 25
info_baud       db 23h          ; 38400 bit/s 8N1 in function 00h's code, the fastest it has
INFO_LENGTH     equ $ - info

st_polls        dw 0
dos_int23       dd 0
ident           db 'Brivet test FOSSIL for DOSBox COM1', 0


dispatch:
        cmp     ah, 0EEh
        jne     .fossil
        cmp     bx, 4257h
        je      .drained
        cmp     bx, 4256h
        jne     .fossil
        push    cs
        pop     es
        mov     di, stats
        imul    cx, [cs:st_log_count], 12
        add     cx, STATS_HEADER
        mov     ax, 1954h
        iret
.drained:
        call    status_word
        shr     ax, 14                  ; AH bit 6, output empty
        and     ax, 1
        iret
.fossil:
        mov     [cs:log_fn], ah
        push    bx
        movzx   bx, ah
        shl     bx, 2
        add     dword [cs:st_calls+bx], 1
        pop     bx
        cmp     byte [cs:no_carrier_seen], 0
        je      .counted
        inc     word [cs:st_after_lost]
.counted:
        test    dx, dx
        jz      .port_ok
        inc     word [cs:st_bad_dx]
        cmp     ah, 04h
        jne     .other
        xor     ax, ax          ; no such port: initialisation refused
        call    log_call
        iret
.port_ok:
        cmp     ah, 03h
        je      fn_status
        cmp     ah, 04h
        je      fn_init
        cmp     ah, 05h
        je      fn_deinit
        cmp     ah, 19h
        je      fn_write
        cmp     ah, 1Bh
        je      fn_info
.other:
        call    log_call        ; logged with AX as it came: the caller gets it back unchanged
        iret

; Appends one entry to the call log: the function (AH as the call gave it), DX, CX, AX.
log_fn  db      0
log_call:
        push    ax
        push    si
        mov     si, [cs:st_log_count]
        cmp     si, LOG_ENTRIES
        jb      .room
        inc     word [cs:st_log_lost]
        jmp     .done
.room:
        imul    si, si, 12
        add     si, call_log
        push    ax
        mov     al, [cs:log_fn]
        mov     [cs:si], al
        mov     byte [cs:si+1], 0
        pop     ax
        mov     [cs:si+2], dx
        mov     [cs:si+4], cx
        mov     [cs:si+6], ax
        mov     ax, [cs:st_polls]
        mov     [cs:si+8], ax
        mov     word [cs:st_polls], 0
        push    ds
        xor     ax, ax
        mov     ds, ax
        mov     ax, [46Ch]
        pop     ds
        mov     [cs:si+10], ax
        inc     word [cs:st_log_count]
.done:
        pop     si
        pop     ax
        ret

poll_seen:
        cmp     word [cs:st_polls], 0FFFFh
        je      .full
        inc     word [cs:st_polls]
.full:  ret

; 03h: AH line status (bit 5 room for output, bit 6 output empty, bit 0 input waiting),
; AL modem status (bit 7 carrier, here DSR; bit 3 always set).
fn_status:
        call    poll_seen
        call    status_word
        test    al, 80h
        jnz     .done
        inc     word [cs:st_no_carrier]
        mov     byte [cs:no_carrier_seen], 1
.done:  iret

status_word:
        push    dx
        xor     ax, ax
        cmp     word [cs:in_count], 0
        je      .no_input
        or      ah, 01h
.no_input:
        mov     dx, [cs:out_count]
        cmp     dx, [cs:out_size]
        jae     .no_room
        or      ah, 20h
.no_room:
        test    dx, dx
        jnz     .not_empty
        mov     dx, LSR
        in      al, dx
        test    al, 40h         ; shift register empty too: the last byte has left
        mov     al, 0
        jz      .not_empty
        or      ah, 40h
.not_empty:
        mov     dx, MSR
        in      al, dx
        and     al, 20h         ; DSR
        shl     al, 2           ; to bit 7
        or      al, 08h
        pop     dx
        ret

; 04h: sets the port up, empties the buffers; AX=1954h, BH revision, BL highest function.
fn_init:
        push    dx
        push    ax
        cli
        mov     word [cs:out_head], 0
        mov     word [cs:out_tail], 0
        mov     word [cs:out_count], 0
        mov     word [cs:in_head], 0
        mov     word [cs:in_count], 0
        mov     dx, LCR
        mov     al, 80h         ; divisor latch
        out     dx, al
        mov     dx, UART
        mov     ax, [cs:divisor]
        out     dx, al
        inc     dx
        mov     al, ah
        out     dx, al
        mov     dx, LCR
        mov     al, 03h         ; 8 bits, no parity, 1 stop bit
        out     dx, al
        mov     dx, FCR
        mov     al, 07h         ; FIFOs on and cleared, where the UART has them
        out     dx, al
        mov     dx, IIR
        in      al, dx
        mov     byte [cs:fifo_depth], 1
        and     al, 0C0h
        cmp     al, 0C0h
        jne     .no_fifo
        mov     byte [cs:fifo_depth], 16
.no_fifo:
        mov     dx, MCR
        mov     al, 0Bh         ; DTR, RTS, OUT2 (the interrupt line)
        out     dx, al
        mov     dx, RBR
        in      al, dx
        mov     dx, LSR
        in      al, dx
        mov     dx, MSR
        in      al, dx
        mov     dx, IER
        mov     al, 01h         ; received data; the transmitter's is enabled while output waits
        out     dx, al
        in      al, 21h
        and     al, 0FFh - PIC_MASK_BIT
        out     21h, al
        sti
        pop     ax
        pop     dx
        mov     ax, 1954h
        mov     bx, 051Bh
        call    log_call
        iret

; 05h: the port's interrupts off; DTR stays as it is.
fn_deinit:
        push    dx
        push    ax
        cli
        mov     dx, IER
        xor     al, al
        out     dx, al
        mov     word [cs:out_count], 0
        mov     word [cs:out_head], 0
        mov     word [cs:out_tail], 0
        sti
        pop     ax
        pop     dx
        call    log_call
        iret

; 19h: queues up to CX bytes from ES:DI, as many as there is room for and the limit allows;
; AX = the count taken.
fn_write:
        push    bx
        push    cx
        push    si
        push    di
        push    ds
        push    es
        sti                             ; the copy goes where the interrupt does not look
        mov     bx, [cs:out_size]
        sub     bx, [cs:out_count]      ; room (the interrupt only makes it larger)
        cmp     cx, bx
        jbe     .fits
        mov     cx, bx
.fits:
        cmp     cx, [cs:take_limit]
        jbe     .limited
        mov     cx, [cs:take_limit]
.limited:
        mov     bx, cx                  ; the count taken
        ; copy from ES:DI to CS:out_buffer+head, wrapping at the end
        push    es
        pop     ds
        mov     si, di
        push    cs
        pop     es
.copy:
        jcxz    .copied
        mov     di, [cs:out_head]
        mov     ax, [cs:out_size]
        sub     ax, di                  ; bytes up to the end of the buffer
        cmp     ax, cx
        jbe     .piece
        mov     ax, cx
.piece:
        push    cx
        mov     cx, ax
        add     di, out_buffer
        cld
        rep     movsb
        pop     cx
        sub     cx, ax
        add     ax, [cs:out_head]
        cmp     ax, [cs:out_size]
        jb      .no_wrap
        xor     ax, ax
.no_wrap:
        mov     [cs:out_head], ax
        jmp     .copy
.copied:
        pushf
        cli
        add     [cs:out_count], bx
        mov     ax, [cs:out_count]
        cmp     ax, [cs:st_high_water]
        jbe     .kick
        mov     [cs:st_high_water], ax
.kick:
        call    start_output
        popf
        pop     es
        pop     ds
        pop     di
        pop     si
        pop     cx
        mov     ax, bx
        pop     bx
        add     [cs:st_taken], ax      ; 16-bit steps: the upper halves of 32-bit registers are
        adc     word [cs:st_taken + 2], 0 ; the caller's
        call    log_call
        inc     word [cs:writes_seen]
        push    ax
        mov     ax, [cs:writes_seen]
        cmp     ax, [cs:break_at]
        jne     .no_break
        call    press_ctrl_break
.no_break:
        cmp     ax, [cs:ctrlc_at]
        jne     .no_ctrlc
        call    type_ctrl_c
.no_ctrlc:
        pop     ax
        iret

; With interrupts off: the transmitter's interrupt on, and the first byte out at once when the
; holding register is empty, so that output starts whether or not enabling the interrupt raises
; one.
start_output:
        push    ax
        push    dx
        cmp     word [cs:out_count], 0
        je      .done
        mov     dx, IER
        mov     al, 03h
        out     dx, al
        call    fill_transmitter
.done:  pop     dx
        pop     ax
        ret

; With interrupts off: moves bytes from the buffer into the UART while its holding register
; (or FIFO) is empty; the transmitter's interrupt off once the buffer is empty.
fill_transmitter:
        push    ax
        push    bx
        push    cx
        push    dx
        mov     dx, LSR
        in      al, dx
        test    al, 20h
        jz      .done
        movzx   cx, byte [cs:fifo_depth]
.next:
        cmp     word [cs:out_count], 0
        je      .empty
        mov     bx, [cs:out_tail]
        mov     al, [cs:out_buffer+bx]
        mov     dx, THR
        out     dx, al
        inc     bx
        cmp     bx, [cs:out_size]
        jb      .no_wrap
        xor     bx, bx
.no_wrap:
        mov     [cs:out_tail], bx
        dec     word [cs:out_count]
        loop    .next
        jmp     .done
.empty:
        mov     dx, IER
        mov     al, 01h
        out     dx, al
.done:  pop     dx
        pop     cx
        pop     bx
        pop     ax
        ret

; 1Bh: copies at most CX bytes of the information record to ES:DI; AX = the count copied.
fn_info:
        call    poll_seen
        push    cx
        push    si
        push    di
        push    ds
        mov     ax, [cs:out_size]
        mov     [cs:info_out_size], ax
        sub     ax, [cs:out_count]
        mov     [cs:info_out_free], ax
        mov     ax, IN_SIZE
        sub     ax, [cs:in_count]
        mov     [cs:info_in_free], ax
        mov     [cs:info_ident+2], cs
        cmp     cx, INFO_LENGTH
        jbe     .short
        mov     cx, INFO_LENGTH
.short:
        mov     ax, cx
        push    cs
        pop     ds
        mov     si, info
        cld
        rep     movsb
        pop     ds
        pop     di
        pop     si
        pop     cx
        iret

; The keyboard BIOS's Ctrl-Break: the break flag set, the buffer emptied with a zero key in it,
; and INT 1Bh; then what DOS does about it, INT 23h, when the program has its own.
press_ctrl_break:
        push    ax
        push    bx
        push    ds
        mov     ax, 40h
        mov     ds, ax
        or      byte [71h], 80h
        mov     bx, [80h]               ; the buffer's start
        mov     [1Ah], bx
        mov     word [bx], 0
        add     bx, 2
        mov     [1Ch], bx
        int     1Bh
        ; DOSBox's DOS never acts on a break; a real one would at its next check, with INT 23h.
        xor     bx, bx
        mov     ds, bx
        mov     bx, [23h * 4]
        cmp     bx, [cs:dos_int23]
        jne     .own
        mov     bx, [23h * 4 + 2]
        cmp     bx, [cs:dos_int23 + 2]
        jne     .own
        mov     word [cs:st_break], 1
        jmp     .done
.own:   mov     word [cs:st_break], 2
        int     23h
.done:  pop     ds
        pop     bx
        pop     ax
        ret

; Ctrl-C as typed: 2E03h (scan code of C, character 03h) at the buffer's tail.
type_ctrl_c:
        push    ax
        push    bx
        push    ds
        mov     ax, 40h
        mov     ds, ax
        mov     bx, [1Ch]
        mov     word [bx], 2E03h
        add     bx, 2
        cmp     bx, [82h]               ; the buffer's end
        jb      .in
        mov     bx, [80h]
.in:    mov     [1Ch], bx
        pop     ds
        pop     bx
        pop     ax
        ret

; IRQ4: every cause the UART reports, until it reports none.
irq:
        push    ax
        push    bx
        push    dx
.next:
        mov     dx, IIR
        in      al, dx
        test    al, 01h
        jnz     .done
        and     al, 06h
        cmp     al, 02h
        je      .transmit
        cmp     al, 04h
        je      .receive
        cmp     al, 06h
        je      .line
        mov     dx, MSR
        in      al, dx
        jmp     .next
.line:
        mov     dx, LSR
        in      al, dx
        jmp     .next
.transmit:
        call    fill_transmitter
        jmp     .next
.receive:
        mov     dx, RBR
        in      al, dx
        cmp     word [cs:in_count], IN_SIZE
        jb      .store
        inc     word [cs:st_in_dropped]
        jmp     .next
.store:
        mov     bx, [cs:in_head]
        mov     [cs:in_buffer+bx], al
        inc     bx
        and     bx, IN_SIZE-1
        mov     [cs:in_head], bx
        inc     word [cs:in_count]
        jmp     .next
.done:
        mov     al, 20h
        out     20h, al
        pop     dx
        pop     bx
        pop     ax
        iret

in_buffer       times IN_SIZE db 0

; The record the runner reads: the counts, and the log right after them.
stats:
st_log_count    dw 0
st_log_lost     dw 0
st_bad_dx       dw 0
st_no_carrier   dw 0
st_after_lost   dw 0
st_high_water   dw 0
st_in_dropped   dw 0
st_break        dw 0
st_taken        dd 0
st_calls        times 256 dd 0
STATS_HEADER    equ $ - stats
call_log        equ $
out_buffer      equ call_log + LOG_ENTRIES * 12

; ---------------------------------------------------------------- installation

install:
        mov     si, 81h
.option:
        lodsb
        cmp     al, 0Dh
        je      .options_read
        cmp     al, '/'
        jne     .option
        lodsb
        and     al, 0DFh
        mov     bl, al
        call    read_number             ; EAX
        cmp     bl, 'O'
        je      .out_size
        cmp     bl, 'L'
        je      .limit
        cmp     bl, 'B'
        je      .rate
        cmp     bl, 'K'
        je      .break
        cmp     bl, 'C'
        je      .ctrlc
        cmp     bl, 'W'
        je      .wait
        jmp     bad_option
.wait:
        mov     byte [wait_dsr], 1
        jmp     .option
.out_size:
        cmp     eax, 16
        jb      bad_option
        cmp     eax, 32768
        ja      bad_option
        mov     [out_size], ax
        jmp     .option
.limit:
        cmp     eax, 1
        jb      bad_option
        cmp     eax, 65535
        ja      bad_option
        mov     [take_limit], ax
        jmp     .option
.rate:
        test    eax, eax
        jz      bad_option
        mov     ecx, eax
        mov     eax, 115200
        xor     edx, edx
        div     ecx
        test    edx, edx
        jnz     bad_option
        cmp     eax, 0FFFFh
        ja      bad_option
        mov     [divisor], ax
        jmp     .option
.break:
        mov     [break_at], ax
        jmp     .option
.ctrlc:
        mov     [ctrlc_at], ax
        jmp     .option

.options_read:
        cmp     byte [wait_dsr], 0
        je      .no_wait
        call    wait_for_dsr
.no_wait:
        ; Loaded once only: a second copy would hook the first.
        mov     ax, 3514h
        int     21h
        cmp     word [es:bx+6], 1954h
        jne     .hook
        mov     dx, already_msg
        mov     ah, 09h
        int     21h
        mov     ax, 4C01h
        int     21h
.hook:
        mov     [old14], bx
        mov     [old14+2], es
        mov     ax, 3523h
        int     21h
        mov     [dos_int23], bx
        mov     [dos_int23 + 2], es
        mov     ax, 3500h + IRQ_VECTOR
        int     21h
        mov     [old_irq], bx
        mov     [old_irq+2], es
        mov     dx, int14
        mov     ax, 2514h
        int     21h
        mov     dx, irq
        mov     ax, 2500h + IRQ_VECTOR
        int     21h
        mov     dx, loaded_msg
        mov     ah, 09h
        int     21h
        ; Free the environment; keep the code, the log and the output buffer.
        mov     es, [2Ch]
        mov     ah, 49h
        int     21h
        mov     dx, out_buffer
        add     dx, [out_size]
        add     dx, 15
        shr     dx, 4
        mov     ax, 3100h
        int     21h

; Waits until the modem status shows DSR, or 91 BIOS ticks (5 s) have passed.
wait_for_dsr:
        push    es
        xor     ax, ax
        mov     es, ax
        mov     bx, [es:46Ch]
.poll:  mov     dx, MSR
        in      al, dx
        test    al, 20h
        jnz     .up
        mov     ax, [es:46Ch]
        sub     ax, bx
        cmp     ax, 91
        jb      .poll
.up:    pop     es
        ret

; Reads a decimal number at DS:SI into EAX; SI is left on the first other character.
read_number:
        xor     eax, eax
.digit:
        movzx   ecx, byte [si]
        sub     cl, '0'
        cmp     cl, 9
        ja      .done
        imul    eax, eax, 10
        add     eax, ecx
        inc     si
        jmp     .digit
.done:  ret

bad_option:
        mov     dx, usage_msg
        mov     ah, 09h
        int     21h
        mov     ax, 4C01h
        int     21h

wait_dsr        db 0
loaded_msg      db 'Test FOSSIL on COM1 loaded.', 0Dh, 0Ah, '$'
already_msg     db 'A FOSSIL driver is loaded already.', 0Dh, 0Ah, '$'
usage_msg       db 'FOSSIL [/Osize] [/Llimit] [/Brate] [/Kn] [/Cn]', 0Dh, 0Ah, '$'
