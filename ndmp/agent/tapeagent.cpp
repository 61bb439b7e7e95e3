// Anchors libtapeagent; the protocol agent, jobs and services add their
// translation units to the library as they come.
