#include "transport/lpt/lptrow.h"

#include <cstdio>

#include "transport/lpt/adaptermap.h"
#include "transport/lpt/lpttransport.h"
#include "transport/transporttable.h"

// The simulated target's cable for a new state file, by the adapter switches.
static const char* SimCable(AdapterKind kind) {
  switch (kind) {
    case BYTEBLASTER:
      return "byteblaster";
    case STK:
    case ANY_BUFFERED:
      return "stk200";
    case XILINX:
      return "xilinx";
    default:
      return "nudap";
  }
}

TransportLogNames LptLogNames(const std::any&, const TransportRun& run) {
  return {
      .transport = run.port.sim ? "sim" : "lpt",
      .adapter = run.lpt.kind == MAP_FILE ? run.map_file : SimCable(run.lpt.kind),
  };
}

std::unique_ptr<Transport> OpenLptRow(const std::any&, const TransportRun& run,
                                      Releases& releases) {
  LptWiring map;
  if (run.lpt.kind == MAP_FILE) {
    map = ReadAdapterMap(run.map_file);
    printf("Adapter '%s'\n", map.name.c_str());
  }
  PortChoice choice = run.port;
  choice.sim_settings.cable = SimCable(run.lpt.kind);
  OpenedPort opened = OpenPort(choice, run.lpt_base);
  // The port's close may run after the transport is gone (when opening the
  // cable fails): it keeps the port alive itself.
  const std::shared_ptr<Port> port(std::move(opened.port));
  releases.Add([port] { port->Close(); });
  return OpenLptTransport(*port, run.lpt_base, opened.measured_cycles_per_ms, run.lpt, &map, port);
}
