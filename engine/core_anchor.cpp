// Keeps morvel_core a valid target while folders are empty.
