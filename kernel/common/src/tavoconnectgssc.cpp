// Connections, configuration files and trace of the transport library.
