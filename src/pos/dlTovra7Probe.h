#pragma once

#include <string>

#include "config/pluginConfigRead.h"
#include "pos/dlMerko5Http.h"

// The first request of a live run: which kind of point-of-sale server answers.

// Sends GetFunctions to AURL through AHTTP: a server that offers GetOrderList
// is the middle server, any other the reference server. Raises what
// THTTPExplorer::Query and TXMLAux::RaiseIfErrorResponseToXML raise, and
// Exception "HTTP GetFunctions, returned an empty result when requesting
// functions." for an answer without Tovra7QueryResult.
TOwnerApp GetOwnerApp(THTTPExplorer& AHTTP, const std::string& AURL);

// Probes the server of AConfig through AHTTP (the plugin's own client, so the
// connection is kept for the run's later requests) with the default
// point-of-sale account and stores the kind in AConfig.OwnerApp. The plugins call it right after
// ReadXMLConfig unless the run is in demo mode; it completes reading the
// configuration, so a failure ends the run through HaltApp with
// "TPluginFunc.ReadXMLConfig, <message>".
void ProbeOwnerApp(THTTPExplorer& AHTTP, TPluginConfig& AConfig);
