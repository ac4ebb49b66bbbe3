// setConfig and getInfo of the engine: the configuration keys and run-time information.
