# Libraries the script classes link at load time, one line per class that needs them.
