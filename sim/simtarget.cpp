// The simulated target: a virtual parallel port with a cable and a chip.
