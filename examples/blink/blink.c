/* Blink: a light that runs along the eight LEDs on port 1 of an 89S52 and
 * then flashes them all, over and over. The LEDs are active low (each one
 * lights while its pin is 0), as on most 8051 boards. With a 12 MHz crystal
 * one step lasts about a quarter of a second. */
#include <8052.h>

/* The steps of the pattern: the running light, then all LEDs on and off. */
static const __code unsigned char pattern[] = {
    0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80,
    0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00,
    0xFF, 0x00, 0xFF, 0x00,
};

/* Four bytes kept for a serial number, least significant byte first: the
 * programmer puts each chip's own number here while writing it (see the
 * SERNO example of the README). The image holds them erased. */
__code __at(0x1FF8) const unsigned long serial_number = 0xFFFFFFFF;

/* About one millisecond per count at 12 MHz: Timer 0 in mode 1 counts
 * machine cycles of 1 us from 0xFC18 up to the overflow. */
static void delay_ms(unsigned int ms) {
  TMOD = (TMOD & 0xF0) | 0x01;
  while (ms--) {
    TH0 = 0xFC;
    TL0 = 0x18;
    TF0 = 0;
    TR0 = 1;
    while (!TF0) {
    }
    TR0 = 0;
  }
}

void main(void) {
  unsigned char i;
  for (;;) {
    for (i = 0; i < sizeof pattern; i++) {
      P1 = (unsigned char)~pattern[i];
      delay_ms(250);
    }
  }
}
