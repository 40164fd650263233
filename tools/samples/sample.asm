; A small 80C51 program to try Orvane with: its image has code and tables
; in separate pieces with empty (0FFh) flash between them, as real firmware
; does. At 11.0592 MHz on any 80C51:
;  - a light runs along the LEDs on P1 (low = lit), one step every 100 ms;
;  - a common-anode 7-segment digit on P0 counts the seconds 0 to 9;
;  - the serial port (9600 baud, 8N1) sends a greeting and the 16-bit sum
;    of the code space, then echoes every byte it receives, letters in
;    upper case.
; Built with as31:  as31 -Fhex -Osample.hex sample.asm

        .equ    TICK_HI, 0x4C           ; 65536 - 46080: 50 ms of 1.085 us cycles
        .equ    TICK_LO, 0x00
        .equ    STEP_TICKS, 2           ; 100 ms a light step
        .equ    SECOND_TICKS, 20
        .equ    STEPS, 0x30             ; internal RAM
        .equ    TICKS, 0x31
        .equ    LIGHT, 0x32
        .equ    SECONDS, 0x33
        .equ    SUM_HI, 0x34
        .equ    SUM_LO, 0x35
        .equ    CODE_END, 0x0A00        ; the sum covers 0000h to 09FFh

        .org    0x0000
        ljmp    main
        .org    0x000B
        ljmp    timer0
        .org    0x0023
        ljmp    serial

        .org    0x0100
main:   mov     sp, #0x5F
        mov     P1, #0xFF
        mov     LIGHT, #0xFE
        mov     STEPS, #STEP_TICKS
        mov     TICKS, #SECOND_TICKS
        mov     SECONDS, #0
        lcall   showdigit
        mov     TMOD, #0x21             ; timer 1: 8-bit reload (baud), timer 0: 16-bit
        mov     TH1, #0xFD              ; 9600 baud
        mov     TL1, #0xFD
        mov     TH0, #TICK_HI
        mov     TL0, #TICK_LO
        mov     SCON, #0x50             ; mode 1, receiver on
        setb    TR1
        setb    TR0
        mov     dptr, #greeting
        lcall   puts
        lcall   codesum
        mov     dptr, #sumtext
        lcall   puts
        mov     a, SUM_HI
        lcall   puthex
        mov     a, SUM_LO
        lcall   puthex
        mov     dptr, #newline
        lcall   puts
        setb    ET0
        setb    ES
        setb    EA
idle:   orl     PCON, #0x01             ; sleep until the next interrupt
        sjmp    idle

; Timer 0, every 50 ms: reload, move the light, count the seconds.
timer0: push    psw
        push    acc
        push    dpl
        push    dph
        mov     TH0, #TICK_HI
        mov     TL0, #TICK_LO
        djnz    STEPS, t0sec
        mov     STEPS, #STEP_TICKS
        mov     a, LIGHT
        rl      a
        mov     LIGHT, a
        mov     P1, a
t0sec:  djnz    TICKS, t0done
        mov     TICKS, #SECOND_TICKS
        inc     SECONDS
        mov     a, SECONDS
        cjne    a, #10, t0show
        mov     SECONDS, #0
t0show: lcall   showdigit
t0done: pop     dph
        pop     dpl
        pop     acc
        pop     psw
        reti

; Serial: echo what arrives; a finished send needs nothing but its flag cleared.
serial: push    psw
        push    acc
        jnb     RI, sertx
        clr     RI
        mov     a, SBUF
        lcall   upcase
        mov     SBUF, a
sertx:  jnb     TI, serdone
        clr     TI
serdone: pop    acc
        pop     psw
        reti

        .org    0x0300
greeting: .byte "Orvane sample: light on P1, seconds on P0", 13, 10, 0
sumtext: .byte "code sum ", 0
newline: .byte "H", 13, 10, 0
; 7-segment patterns of 0 to 9, common anode (low = segment lit).
segments: .byte 0xC0, 0xF9, 0xA4, 0xB0, 0x99, 0x92, 0x82, 0xF8, 0x80, 0x90

        .org    0x0800
; Shows SECONDS on the digit at P0.
showdigit:
        mov     dptr, #segments
        mov     a, SECONDS
        movc    a, @a+dptr
        mov     P0, a
        ret

; Sends the zero-ended text at DPTR (before the serial interrupt is on).
puts:   clr     a
        movc    a, @a+dptr
        jz      putsend
        lcall   putc
        inc     dptr
        sjmp    puts
putsend: ret

putc:   clr     TI
        mov     SBUF, a
putwait: jnb    TI, putwait
        ret

; Sends A as two hex digits.
puthex: push    acc
        swap    a
        lcall   hexdigit
        lcall   putc
        pop     acc
        lcall   hexdigit
        lcall   putc
        ret

hexdigit:
        anl     a, #0x0F
        add     a, #0xF6                ; carry when the digit is A to F
        jnc     hexnum
        add     a, #0x07
hexnum: add     a, #0x3A                ; '0' + digit, or 'A' + digit - 10
        ret

; Upper case of a letter in A; every other byte stays.
upcase: cjne    a, #0x61, uc1           ; 'a'
uc1:    jc      ucdone
        cjne    a, #0x7B, uc2           ; 'z' + 1
uc2:    jnc     ucdone
        anl     a, #0xDF
ucdone: ret

; SUM_HI:SUM_LO = the sum of the code bytes from 0000h to CODE_END - 1.
codesum:
        mov     SUM_HI, #0
        mov     SUM_LO, #0
        mov     dptr, #0
csloop: clr     a
        movc    a, @a+dptr
        add     a, SUM_LO
        mov     SUM_LO, a
        clr     a
        addc    a, SUM_HI
        mov     SUM_HI, a
        inc     dptr
        mov     a, dph
        cjne    a, #CODE_END >> 8, csloop
        ret
