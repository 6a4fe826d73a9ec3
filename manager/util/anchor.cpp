// Keeps the utility library a valid target.
