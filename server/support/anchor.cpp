// Keeps the support library a valid target.
